// Multi-voice chorus (kind 24): per voice and channel a swept delay line with
// feedback; the output is the sum of the voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/multi_chorus.h"
#include "synth/scalar_math.h"
#include "format/device_kinds.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using Row = std::vector<uint8_t>;

MultiChorus makeChorus(const std::vector<Row>& rows, std::vector<uint8_t>& body) {
    body = test::columnMajor(rows, MultiChorus::kColumns);
    return MultiChorus(static_cast<int>(rows.size()), body.data());
}

std::vector<float> chorus(const std::vector<Row>& rows, const std::vector<float>& input,
                          const std::vector<int>& blocks = {1200, 555}) {
    std::vector<uint8_t> body;
    MultiChorus device = makeChorus(rows, body);
    return test::renderInBlocks(device, input, blocks, static_cast<int>(rows.size()));
}

// One voice, base delay 14112 (column 2 = 255), no sweep: every delay value
// is D = 14113 frames. An impulse comes out at once (dry), after D frames
// through the line, and every D frames after that scaled by wet x feedback.
TEST(MultiChorus, ImpulseEchoesEveryD) {
    const size_t d = 14113;
    const float dry = static_cast<float>(200 / 255.0);
    const float wet = static_cast<float>(180 / 255.0);
    const float feedback = static_cast<float>(100 / 255.0);

    std::vector<uint8_t> body;
    MultiChorus device = makeChorus({{200, 180, 0, 0, 100, 17, 207, 1}}, body);
    device.onRow();
    device.setCurrent(column::chorus::chorusDelay, 255);
    // Left impulse at frame 0, right impulse at frame 5: the channels stay apart.
    std::vector<float> input(2 * (3 * d + 20), 0.0f);
    input[0] = 1.0f;
    input[2 * 5 + 1] = 1.0f;
    const auto out = test::renderInBlocks(device, input, {5000, 3333}, 0);

    const float line0 = static_cast<float>(static_cast<double>(dry) * feedback + 1.0);
    const float echo1 = static_cast<float>(static_cast<double>(line0) * wet);
    const float line1 = static_cast<float>(static_cast<double>(echo1) * feedback);
    const float echo2 = static_cast<float>(static_cast<double>(line1) * wet);
    const float line2 = static_cast<float>(static_cast<double>(echo2) * feedback);
    const float echo3 = static_cast<float>(static_cast<double>(line2) * wet);
    for (int side = 0; side < 2; ++side) {
        const size_t start = side == 0 ? 0 : 5;
        for (size_t j = 0; j < out.size() / 2; ++j) {
            float expected = 0.0f;
            if (j == start) expected = dry;
            if (j == start + d) expected = echo1;
            if (j == start + 2 * d) expected = echo2;
            if (j == start + 3 * d) expected = echo3;
            ASSERT_EQ(out[2 * j + static_cast<size_t>(side)], expected) << "side " << side << " frame " << j;
        }
    }
}

// A single swept voice without feedback or dry part, against the delay read
// as described: phase advanced before the sine, right lines offset, the
// delay split by floor and the fraction weighting the newer neighbour.
TEST(MultiChorus, SweptTapFollowsTheDelayValue) {
    const int frames = 3000;
    const auto input = test::testSignal(frames);
    const auto out = chorus({{0, 254, 10, 200, 0, 254, 100, 1}}, input);

    const double wet = static_cast<float>(254 / 255.0);
    const float base = static_cast<float>(static_cast<double>(static_cast<float>(10 / 255.0)) * 14112.0);
    const float depth = static_cast<float>(static_cast<double>(base) * static_cast<float>(200 / 255.0));
    const double rate = static_cast<float>(static_cast<double>(static_cast<float>(254 / 255.0)) / 44100.0 * 10.0);
    const double offset = static_cast<float>(99.0 / 255.0 * 3.1400001049041748 * 0.5);
    auto in = [&](int j, int side) {
        return j < 0 ? 0.0 : static_cast<double>(input[2 * static_cast<size_t>(j) + static_cast<size_t>(side)]);
    };
    double phase = 0.0;
    for (int j = 0; j < frames; ++j) {
        phase += rate;
        for (int side = 0; side < 2; ++side) {
            const double s = std::sin(phase + (side == 1 ? offset : 0.0));
            const float delay = static_cast<float>(static_cast<double>(depth) * s + 1.0 + static_cast<double>(base));
            const int n = static_cast<int>(std::floor(delay));
            const double t = static_cast<float>(static_cast<double>(delay) - n);
            const double older = in(j - n, side);
            const double newer = in(j - n + 1, side);
            const float expected = static_cast<float>((older + (newer - older) * t) * wet);
            ASSERT_EQ(out[2 * static_cast<size_t>(j) + static_cast<size_t>(side)], expected) << j << " " << side;
        }
    }
}

TEST(MultiChorus, VoiceCounts) {
    const auto input = test::testSignal(2000);
    // No voices: silence, and the lines stand still.
    {
        std::vector<uint8_t> body;
        MultiChorus paused =
            makeChorus({{200, 150, 60, 40, 90, 30, 20, 0}, {KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, 3}}, body);
        const auto silent = test::renderInBlocks(paused, input, {2000}, 1);
        for (float s : silent) ASSERT_EQ(s, 0.0f);
        paused.onRow();
        auto resumed = input;
        paused.render(resumed.data(), 2000, 1.0f);
        EXPECT_EQ(resumed, chorus({{200, 150, 60, 40, 90, 30, 20, 3}}, input));
    }
    // Counts above six use the six voices there are.
    EXPECT_EQ(chorus({{200, 150, 254, 40, 90, 30, 20, 9}}, input), chorus({{200, 150, 254, 40, 90, 30, 20, 6}}, input));
    // A base delay below 0 is held at 0: with column 2 = 0 the second voice
    // matches the first, so two voices give twice one voice.
    const auto one = chorus({{200, 150, 0, 40, 90, 30, 20, 1}}, input);
    const auto two = chorus({{200, 150, 0, 40, 90, 30, 20, 2}}, input);
    for (size_t i = 0; i < one.size(); ++i) ASSERT_EQ(two[i], 2.0f * one[i]) << i;
    for (float s : chorus({{254, 254, 1, 254, 254, 254, 254, 6}}, input)) ASSERT_TRUE(std::isfinite(s));
}

// The delivered settings: five voices, 51 / 255 base delay, light feedback.
TEST(MultiChorus, Golden) {
    const auto out = chorus({{254, 254, 51, 75, 68, 17, 207, 5}}, test::testSignal(20000), {4410, 2000, 7000});
    EXPECT_EQ(test::hashFloats(out), "a18ab228e0878103");

    builder::DevicePlan effect;
    effect.kind = kind::MultiChorus;
    effect.rows = {{254, 254, 51, 75, 68, 17, 207, 5}};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 6)));
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "8a1a57b607da9869");
}

} // namespace
} // namespace velmora
