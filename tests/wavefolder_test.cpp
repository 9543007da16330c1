// Wavefolder (kind 15): drive, fold beyond the threshold, hard clip at fold 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/wavefolder.h"
#include "format/device_kinds.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::columnMajor;

std::vector<float> foldOnce(uint8_t drive, uint8_t threshold, uint8_t amount, std::vector<float> samples) {
    const auto body = columnMajor({std::vector<uint8_t>{drive, threshold, amount}}, Wavefolder::kColumns);
    Wavefolder folder(1, body.data());
    folder.onRow();
    if (samples.size() % 2 != 0) samples.push_back(0.0f);
    folder.render(samples.data(), static_cast<int>(samples.size() / 2), 1.0f);
    return samples;
}

// Threshold and amount of 1 (bytes of 255, which rows cannot latch) and 0.
TEST(Wavefolder, FoldsAndClips) {
    struct Case {
        float threshold, amount, in, out;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 1.5f, 0.5f}, // excess 0.5 folds back by 0.5
        {1.0f, 1.0f, -1.5f, -0.5f}, // mirrored
        {1.0f, 1.0f, 2.0f, 0.0f}, // excess T reaches 0
        {1.0f, 1.0f, 3.0f, 1.0f}, // excess 2T: back up at T
        {1.0f, 0.0f, 7.0f, 1.0f}, // amount 0: hard clip
        {1.0f, 0.0f, -7.0f, -1.0f}, {0.5f, 1.0f, 0.5f, 0.5f}, // exactly at T passes
        {0.5f, 1.0f, -0.5f, -0.5f}, {0.5f, 1.0f, 0.25f, 0.25f}, // inside: untouched
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wavefolder::fold(c.in, c.threshold, c.amount), c.out) << c.in;
    }
}

TEST(Wavefolder, RenderDrivesThenFolds) {
    const float t = static_cast<float>(254 / 255.0);
    const float k = static_cast<float>(200 / 255.0);
    // Drive byte 0 is a factor of 1, byte 254 of 254 / 2.55 + 1 (as floats).
    const float drive = static_cast<float>(254 / 2.549999952316284 + 1.0);
    const std::vector<float> input = {0.001f, -0.001f, 0.5f, -0.9f};
    const auto gentle = foldOnce(0, 254, 200, input);
    const auto hard = foldOnce(254, 254, 200, input);
    for (size_t i = 0; i < input.size(); ++i) {
        EXPECT_EQ(gentle[i], Wavefolder::fold(input[i], t, k));
        EXPECT_EQ(hard[i], Wavefolder::fold(static_cast<float>(static_cast<double>(input[i]) * drive), t, k));
    }
    EXPECT_EQ(hard[0], static_cast<float>(0.001f * static_cast<double>(drive)));
}

TEST(Wavefolder, OutputStaysWithinThreshold) {
    const auto input = test::testSignal(2000);
    for (uint8_t threshold : {1, 37, 128, 254}) {
        for (uint8_t amount : {0, 90, 200, 254}) {
            const auto out = foldOnce(180, threshold, amount, input);
            const float t = static_cast<float>(threshold / 255.0);
            for (float s : out) ASSERT_LE(std::fabs(s), t) << int(threshold) << " " << int(amount);
        }
    }
}

// A threshold of 0 leaves no room to fold into: every sample ends at 0.
TEST(Wavefolder, ZeroThresholdGivesSilence) {
    const auto out = foldOnce(100, 0, 200, test::testSignal(500));
    for (float s : out) ASSERT_EQ(s, 0.0f);
}

TEST(Wavefolder, Golden) {
    const auto body = columnMajor({{30, 200, 90}, {KEEP, 150, KEEP}, {200, KEEP, 254}}, Wavefolder::kColumns);
    Wavefolder folder(3, body.data());
    const auto out = test::renderInBlocks(folder, test::testSignal(6000), {1000, 333, 2048}, 3);
    EXPECT_EQ(test::hashFloats(out), "637344cf3f6b263a");

    builder::DevicePlan effect;
    effect.kind = kind::Wavefolder;
    effect.rows = {{30, 200, 90}, {KEEP, 150, KEEP}, {200, KEEP, 254}, {KEEP, 90, 0}};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 4)));
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "5e83546f8d6ac14f");
}

} // namespace
} // namespace velmora
