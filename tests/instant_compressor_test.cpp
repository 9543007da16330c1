/*
 * Each test builds a compressor device from a column-major body of rows and renders interleaved
 * stereo frames through it. compressOne overrides the current threshold, ratio and make-up bytes
 * after onRow and returns the compressed left sample of one frame. The expected values are worked
 * by hand for the curve, for the render gain and for bytes no valid song carries. The last test
 * pins golden hashes, both for a direct three-row render and for a full image built around the
 * device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/instant_compressor.h"
#include "format/device_kinds.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

using namespace velmora;

namespace {

// The row's ratio byte is 1. The setCurrent calls after onRow then put the wanted bytes in place,
// including 255, which a row would read as KEEP.
float compressOne(uint8_t threshold, uint8_t ratio, uint8_t makeUp, float sample, float gain = 1.0f) {
    const std::vector<uint8_t> body = test::columnMajor({{threshold, 1, makeUp}}, InstantCompressor::kColumns);
    InstantCompressor compressor(1, body.data());
    compressor.onRow();
    // 255 is KEEP in a row; set the bytes directly so the limits are reachable.
    compressor.setCurrent(column::compressor::compThreshold, threshold);
    compressor.setCurrent(column::compressor::compRatio, ratio);
    compressor.setCurrent(column::compressor::compGain, makeUp);
    // The right side gets the negated sample, so the check below also proves that the curve is odd
    // and that the channels do not interact.
    float frame[2] = {sample, -sample};
    EXPECT_TRUE(compressor.render(frame, 1, gain));
    EXPECT_EQ(frame[1], -frame[0]) << "the curve keeps the sign and the sides are independent";
    return frame[0];
}

} // namespace

TEST(InstantCompressor, CurveLimits) {
    // Make-up byte 51 is a gain of exactly 4, byte 255 of 20.
    const float threshold51 = static_cast<float>(51.0 / 255.0);
    // In the "above the threshold" case, ratio 4 turns the excess 0.4 into 0.1 (as a float), so
    // the output is (t + 0.1) x 4. The make-up 255 case gives 0.25 x 20 = 5.
    const struct {
        const char* what;
        uint8_t threshold, ratio, makeUp;
        float input, expected;
    } cases[] = {
        {"ratio 1 is a pure gain", 51, 1, 51, 0.75f, 3.0f},
        {"threshold 1 only scales within +-1", 255, 255, 51, 0.75f, 3.0f},
        {"threshold 0 divides everything by the ratio", 0, 2, 51, 0.5f, 1.0f},
        {"above the threshold the excess is divided", 51, 4, 51,
         static_cast<float>(static_cast<double>(threshold51) + 0.4),
         static_cast<float>((static_cast<double>(threshold51) + static_cast<double>(static_cast<float>(0.4 / 4.0))) *
                            4.0)},
        {"a sample at the threshold is not compressed", 51, 255, 51, threshold51,
         static_cast<float>(static_cast<double>(threshold51) * 4.0)},
        {"make-up 0 is silence", 51, 3, 0, 0.9f, 0.0f},
        {"make-up 255 is a gain of 20", 255, 2, 255, 0.25f, 5.0f},
    };
    // EXPECT_FLOAT_EQ allows a few ulps here; the checks after the loop demand identical bits
    // where no rounding occurs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(compressOne(c.threshold, c.ratio, c.makeUp, c.input), c.expected);
    }
    // Exact where the arithmetic is exact.
    EXPECT_EQ(compressOne(0, 2, 51, 0.5f), 1.0f);
    EXPECT_EQ(compressOne(51, 1, 51, 0.75f), 3.0f);
    // At the threshold the excess is zero, so ratio 255 and ratio 1 must give the same bits.
    EXPECT_EQ(compressOne(51, 255, 51, threshold51), compressOne(51, 1, 51, threshold51));
}

TEST(InstantCompressor, RenderGainAndValuesOutsideTheSongs) {
    // Divide by the gain, compress, multiply back: 1.0 / 2 = 0.5 -> 0.25 at ratio 2 -> x4 -> x2.
    EXPECT_EQ(compressOne(0, 2, 51, 1.0f, 2.0f), 2.0f);
    // Ratio 0 (never in a valid song) acts as ratio 1 instead of dividing by zero.
    EXPECT_EQ(compressOne(51, 0, 51, 0.9f), compressOne(51, 1, 51, 0.9f));
    // A zero render gain (never passed by the mix pass) silences instead of producing NaNs.
    EXPECT_EQ(compressOne(51, 2, 51, 0.9f, 0.0f), 0.0f);
    // 0 / 0 would be NaN, so this case shows that the zero-gain path returns silence even for a
    // zero sample.
    EXPECT_EQ(compressOne(51, 2, 51, 0.0f, 0.0f), 0.0f);
}

TEST(InstantCompressor, GoldenOutput) {
    // There are three rows, and each onRow in the loop moves to the next one.
    const std::vector<uint8_t> body =
        test::columnMajor({{100, 3, 40}, {40, 255, 255}, {255, 2, 30}}, InstantCompressor::kColumns);
    InstantCompressor compressor(3, body.data());
    std::vector<float> signal = test::testSignal(3000);
    const int blocks[] = {1000, 700, 1300};
    float* at = signal.data();
    for (int frames : blocks) {
        compressor.onRow();
        EXPECT_TRUE(compressor.render(at, frames, 1.0f));
        // The buffer is interleaved stereo, so each frame takes two floats.
        at += 2 * frames;
    }
    EXPECT_EQ(test::hashFloats(signal), "3c60715e2ad3a405");

    // The same device is built into a complete image with two rows and rendered end to end.
    builder::DevicePlan effect;
    effect.kind = kind::InstantCompressor;
    effect.rows = {{60, 4, 30}, {255, 2, 255}};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 4)));
    // A silent render is caught with a plain message before the hash comparison.
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "c3c111aadeedd30f");
}
