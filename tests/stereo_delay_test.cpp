#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/stereo_delay.h"
#include "format/device_kinds.h"
#include "synth/scalar_math.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

using namespace velmora;

namespace {

constexpr uint8_t K = KEEP;
const float kEpsilon = static_cast<float>(math::kAntiDenormal);

// dry, wet, delay and feedback the same on both sides (a first row, so 255 is a level).
std::vector<uint8_t> bothSides(uint8_t dry, uint8_t wet, uint8_t delay, uint8_t feedback) {
    return {dry, dry, wet, wet, delay, delay, 0, 0, feedback, feedback};
}

StereoDelay delayWith(const std::vector<std::vector<uint8_t>>& rows) {
    const std::vector<uint8_t> body = test::columnMajor(rows, StereoDelay::kColumns);
    StereoDelay delay(static_cast<int>(rows.size()), body.data());
    delay.onRow();
    // 255 is KEEP in a row: the first row's bytes are also set directly, so 255 means full level.
    for (int c = 0; c < StereoDelay::kColumns; ++c) delay.setCurrent(c, rows[0][static_cast<size_t>(c)]);
    return delay;
}

// Left-channel output for `frames` frames of an input that is 0 except where `impulses` says.
std::vector<float> leftResponse(StereoDelay& delay, int frames, const std::vector<std::pair<int, float>>& impulses) {
    std::vector<float> buffer(2 * static_cast<size_t>(frames), 0.0f);
    for (const auto& [frame, value] : impulses) buffer[2 * static_cast<size_t>(frame)] = value;
    EXPECT_TRUE(delay.render(buffer.data(), frames, 1.0f));
    std::vector<float> left(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) left[static_cast<size_t>(i)] = buffer[2 * static_cast<size_t>(i)];
    return left;
}

// Frames where the output is more than the 1e-24 floor.
std::vector<int> audibleFrames(const std::vector<float>& left) {
    std::vector<int> frames;
    for (size_t i = 0; i < left.size(); ++i)
        if (std::fabs(left[i]) > 1e-20f) frames.push_back(static_cast<int>(i));
    return frames;
}

} // namespace

TEST(StereoDelay, DelayByteOneIs340SamplesAndFeedbackZeroGivesOneEcho) {
    StereoDelay delay = delayWith({bothSides(0, 255, 1, 0)});
    const std::vector<float> left = leftResponse(delay, 1500, {{0, 1.0f}});
    EXPECT_EQ(audibleFrames(left), std::vector<int>({340}));
    EXPECT_EQ(left[340], 1.0f);
    EXPECT_EQ(left[0], kEpsilon) << "dry 0: only the floor";
}

TEST(StereoDelay, LongestDelayFitsTheLine) {
    StereoDelay delay = delayWith({bothSides(0, 128, 255, 0)});
    const std::vector<float> left = leftResponse(delay, 255 * 340 + 10, {{0, 1.0f}});
    EXPECT_EQ(audibleFrames(left), std::vector<int>({255 * 340}));
}

TEST(StereoDelay, FullFeedbackKeepsEveryEchoAndAddsNewInput) {
    StereoDelay delay = delayWith({bothSides(0, 255, 1, 255)});
    const std::vector<float> left = leftResponse(delay, 4 * 340 + 1, {{0, 1.0f}, {340, 0.5f}});
    EXPECT_EQ(audibleFrames(left), std::vector<int>({340, 680, 1020, 1360}));
    EXPECT_EQ(left[340], 1.0f);
    EXPECT_EQ(left[680], 1.5f);
    EXPECT_EQ(left[1360], 1.5f);
}

TEST(StereoDelay, LevelsAndChannelIndependence) {
    // Dry 255, wet 0: the input plus 1e-24. Dry 0, wet 0: only 1e-24.
    StereoDelay delay = delayWith({{255, 0, 0, 0, 1, 1, 0, 0, 200, 200}});
    std::vector<float> signal = test::testSignal(1000);
    const std::vector<float> input = signal;
    delay.render(signal.data(), 1000, 1.0f);
    for (size_t i = 0; i < signal.size(); i += 2) {
        ASSERT_EQ(signal[i], static_cast<float>(static_cast<double>(input[i]) + math::kAntiDenormal));
        ASSERT_EQ(signal[i + 1], kEpsilon);
    }

    // Equal settings, equal inputs: equal outputs; nothing crosses sides.
    StereoDelay same = delayWith({bothSides(200, 150, 3, 180)});
    std::vector<float> mono(4000);
    const std::vector<float> source = test::testSignal(2000);
    for (size_t i = 0; i < mono.size(); i += 2) mono[i] = mono[i + 1] = source[i];
    same.render(mono.data(), 2000, 1.0f);
    for (size_t i = 0; i < mono.size(); i += 2) ASSERT_EQ(mono[i], mono[i + 1]);

    StereoDelay leftOnly = delayWith({bothSides(200, 150, 3, 180)});
    std::vector<float> stereo = test::testSignal(2000);
    for (size_t i = 1; i < stereo.size(); i += 2) stereo[i] = 0.0f;
    leftOnly.render(stereo.data(), 2000, 1.0f);
    for (size_t i = 1; i < stereo.size(); i += 2) ASSERT_LT(std::fabs(stereo[i]), 1e-20f);
}

TEST(StereoDelay, PositionIsReducedOnlyWhenItAdvances) {
    StereoDelay delay = delayWith({bothSides(0, 255, 2, 0), {K, K, K, K, 1, K, K, K, K, K}});
    leftResponse(delay, 500, {});
    EXPECT_EQ(delay.position(0), 500);
    delay.onRow(); // left shrinks to 340: position 500 is used once more, then wraps
    leftResponse(delay, 1, {});
    EXPECT_EQ(delay.position(0), 501 % 340);
    EXPECT_EQ(delay.position(1), 501);
}

TEST(StereoDelay, DelayByteZeroActsAsAOneSampleLine) {
    // Never in a valid song (a line of length 0); must neither crash nor leave the line.
    StereoDelay delay = delayWith({bothSides(0, 255, 0, 0)});
    const std::vector<float> left = leftResponse(delay, 100, {{0, 1.0f}});
    EXPECT_EQ(delay.position(0), 0);
    EXPECT_EQ(audibleFrames(left), std::vector<int>({1}));
}

TEST(StereoDelay, GoldenOutput) {
    StereoDelay delay = delayWith({{200, 180, 160, 120, 3, 5, 0, 0, 170, 90},
                                   {K, K, K, K, 2, K, 99, 99, K, 230},
                                   {100, K, 250, K, 7, 1, K, K, 0, K}});
    std::vector<float> signal = test::testSignal(6000);
    for (size_t i = 2 * 2000; i < signal.size(); ++i) signal[i] = 0.0f; // then silence: the echoes ring on
    float* at = signal.data();
    for (int row = 0; row < 3; ++row) {
        if (row > 0) delay.onRow();
        EXPECT_TRUE(delay.render(at, 2000, 1.0f));
        at += 2 * 2000;
    }
    EXPECT_EQ(test::hashFloats(signal), "4fa75c3ace072bf4");

    builder::DevicePlan effect;
    effect.kind = kind::StereoDelay;
    effect.rows = {{220, 220, 200, 160, 10, 17, 0, 0, 150, 200}};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 8)));
    // The drum has long decayed in the last row; the effect, rendered in every block, still rings.
    const size_t lastRow = 2 * static_cast<size_t>(samplesPerRowFor(142, 4));
    ASSERT_GT(pcm.size(), lastRow);
    EXPECT_TRUE(
        std::any_of(pcm.end() - static_cast<std::ptrdiff_t>(lastRow), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "59d8190d2b901f91");
}
