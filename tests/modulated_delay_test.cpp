// Modulated delay (kind 8): a swept mono delay of the left input, combined
// with both channels by mode.
#include <gtest/gtest.h>

#include <algorithm>
#include "effects/modulated_delay.h"
#include "synth/scalar_math.h"
#include "format/device_kinds.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::columnMajor;

std::vector<float> delayed(const std::vector<std::vector<uint8_t>>& rows, const std::vector<float>& input,
                           const std::vector<int>& blocks) {
    const auto body = columnMajor(rows, ModulatedDelay::kColumns);
    ModulatedDelay delay(static_cast<int>(rows.size()), body.data());
    return test::renderInBlocks(delay, input, blocks, static_cast<int>(rows.size()));
}

float withOffset(double value) { return static_cast<float>(value + math::kAntiDenormal); }

// Depth 0 reads the oldest entry of the line: the left input of 88200
// rendered frames ago, silence before that.
TEST(ModulatedDelay, DepthZeroDelaysByTheWholeLine) {
    const int frames = ModulatedDelay::kLineLength + 1500;
    const auto input = test::testSignal(frames);
    const auto out = delayed({{90, 0, 0}}, input, {4410, 1777});
    for (int j = 0; j < frames; ++j) {
        const float expected = j < ModulatedDelay::kLineLength
                                   ? withOffset(0.0)
                                   : withOffset(input[2 * static_cast<size_t>(j - ModulatedDelay::kLineLength)]);
        ASSERT_EQ(out[2 * static_cast<size_t>(j)], expected) << j;
        ASSERT_EQ(out[2 * static_cast<size_t>(j) + 1], expected) << j;
    }
}

// Rate 0 holds the delay at 1.1 x depth: depth 10 reads exactly 11 frames
// back, depth 5 (5.5) interpolates halfway between 6 and 7 frames back. The
// right input never enters the line.
TEST(ModulatedDelay, RateZeroIsAFixedDelayCombinedByMode) {
    const int frames = 600;
    const auto input = test::testSignal(frames);
    auto left = [&](int j) { return j < 0 ? 0.0 : static_cast<double>(input[2 * static_cast<size_t>(j)]); };
    for (uint8_t depth : {10, 5}) {
        for (uint8_t mode : {0, 1, 2, 3, 4, 5, 200}) {
            const auto out = delayed({{0, depth, mode}}, input, {64, 100});
            for (int j = 0; j < frames; ++j) {
                const float y = depth == 10 ? withOffset(left(j - 11))
                                            : withOffset(static_cast<float>(left(j - 6) * 0.5 + left(j - 7) * 0.5));
                const double wet = y;
                for (int side = 0; side < 2; ++side) {
                    const double x = input[2 * static_cast<size_t>(j) + static_cast<size_t>(side)];
                    float expected = static_cast<float>(x);
                    switch (mode) {
                    case 0: expected = y; break;
                    case 1: expected = static_cast<float>(x + wet); break;
                    case 2: expected = static_cast<float>(x - wet); break;
                    case 3: expected = static_cast<float>(wet - x); break;
                    case 4: expected = static_cast<float>(x * wet); break;
                    default: break;
                    }
                    ASSERT_EQ(out[2 * static_cast<size_t>(j) + static_cast<size_t>(side)], expected)
                        << "depth " << int(depth) << " mode " << int(mode) << " frame " << j << " side " << side;
                }
            }
        }
    }
}

// The oscillator phase is the frame counter times the rate in force: after a
// rate change the device sounds as if it had always run at the new rate.
TEST(ModulatedDelay, RateChangeContinuesAtCounterTimesNewRate) {
    const int firstBlock = 3000;
    const auto input = test::testSignal(firstBlock + 2000);
    const auto switched = delayed({{0, 40, 1}, {200, KEEP, KEEP}}, input, {firstBlock, 2000});
    const auto steady = delayed({{200, 40, 1}}, input, {firstBlock, 2000});
    const std::vector<float> tailSwitched(switched.begin() + 2 * firstBlock, switched.end());
    const std::vector<float> tailSteady(steady.begin() + 2 * firstBlock, steady.end());
    EXPECT_EQ(tailSwitched, tailSteady);
    EXPECT_NE(std::vector<float>(switched.begin(), switched.begin() + 2 * firstBlock),
              std::vector<float>(steady.begin(), steady.begin() + 2 * firstBlock));
}

TEST(ModulatedDelay, Golden) {
    const auto out = delayed({{60, 120, 1}, {KEEP, 254, 0}, {254, 30, 4}, {KEEP, KEEP, 3}}, test::testSignal(9000),
                             {1000, 1500, 2500, 4000});
    EXPECT_EQ(test::hashFloats(out), "be135bd2791dc185");

    builder::DevicePlan effect;
    effect.kind = kind::ModulatedDelay;
    effect.rows = {{60, 120, 1}, {KEEP, 254, 0}, {254, 30, 4}, {KEEP, KEEP, 3}};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 5)));
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "d40830e935496bd7");
}

} // namespace
} // namespace velmora
