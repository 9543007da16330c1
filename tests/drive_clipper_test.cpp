/*
 * Checks the drive-then-clip curve of DriveClipper one frame at a time, then pins a multi-row
 * render and a full-song render by hash. clipperWith builds a one-row clipper, latches the row
 * with onRow, and then writes drive and level straight into the current values. clipOne renders a
 * single stereo frame whose two sides carry opposite signs, so each case also checks that the
 * curve is symmetric.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/drive_clipper.h"
#include "format/device_kinds.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

using namespace velmora;

namespace {

// Builds a one-row body in column-major order and latches it with onRow. It then overrides drive
// and level through setCurrent so that byte 255, which a row reads as KEEP, can be tested too.
DriveClipper clipperWith(uint8_t drive, uint8_t level) {
    const std::vector<uint8_t> body = test::columnMajor({{drive, level}}, DriveClipper::kColumns);
    DriveClipper clipper(1, body.data());
    clipper.onRow();
    // 255 is KEEP in a row; set the bytes directly so the limits are reachable.
    clipper.setCurrent(column::clip::clipDrive, drive);
    clipper.setCurrent(column::clip::clipLevel, level);
    return clipper;
}

// Puts the sample on the left and its negation on the right of one frame and returns the left
// result. gain is the render gain that the mix pass would pass in.
float clipOne(uint8_t drive, uint8_t level, float sample, float gain = 1.0f) {
    DriveClipper clipper = clipperWith(drive, level);
    float frame[2] = {sample, -sample};
    clipper.render(frame, 1, gain);
    EXPECT_EQ(frame[1], -frame[0]) << "the curve is symmetric and the sides independent";
    return frame[0];
}

} // namespace

TEST(DriveClipper, DrivesThenClipsSymmetrically) {
    // A level byte maps to level/255, so 51 gives 0.2 as a float. Expected values are built the
    // same way so that EXPECT_EQ can compare them exactly.
    const float level51 = static_cast<float>(51.0 / 255.0);
    // Each case sends one sample through the curve: it is scaled by the drive factor D, then
    // clamped to plus or minus the level.
    const struct {
        uint8_t drive, level;
        float input, expected;
    } cases[] = {
        {0, 255, 0.5f, 0.5f}, // drive 0: D = 1, below the level
        {0, 51, 0.9f, level51}, // drive 0: only clipped
        {0, 51, level51, level51}, // exactly at the level: unchanged
        {255, 255, 0.05f, static_cast<float>(0.05f * 11.0)}, // drive 255: D = 11
        {255, 255, 0.5f, 1.0f}, // 5.5 clipped to 1
        {0, 0, 0.3f, 0.0f}, // level 0: silence
    };
    // Every case is also run with the input negated, and the result must be negated too.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "drive " << int(c.drive) << " level " << int(c.level) << " in " << c.input);
        EXPECT_EQ(clipOne(c.drive, c.level, c.input), c.expected);
        EXPECT_EQ(clipOne(c.drive, c.level, -c.input), -c.expected);
    }
}

TEST(DriveClipper, DividesByTheRenderGainAndMultipliesBack) {
    // 0.8 / 2 = 0.4 lies above the level 0.2; back at gain 2 that is 0.4.
    EXPECT_EQ(clipOne(0, 51, 0.8f, 2.0f),
              static_cast<float>(static_cast<double>(static_cast<float>(51.0 / 255.0)) * 2.0));
    // At level 255 the divided input 0.4 stays below 1, so multiplying by 2 gives back the input
    // unchanged.
    EXPECT_EQ(clipOne(0, 255, 0.8f, 2.0f), 0.8f);
    // A zero gain never comes from the mix pass; it silences instead of producing NaNs.
    EXPECT_EQ(clipOne(0, 255, 0.0f, 0.0f), 0.0f);
    // Even with a nonzero drive and a nonzero input, a gain of 0 gives 0.
    EXPECT_EQ(clipOne(100, 255, 0.7f, 0.0f), 0.0f);
}

// Renders three rows through one clipper in blocks of 1000, 700 and 1300 frames, calling onRow
// before each so that every block uses the next row. The signal is interleaved stereo, so the
// cursor moves 2 * frames floats per block.
TEST(DriveClipper, GoldenOutput) {
    const std::vector<uint8_t> body = test::columnMajor({{30, 200}, {255, 120}, {200, 255}}, DriveClipper::kColumns);
    DriveClipper clipper(3, body.data());
    std::vector<float> signal = test::testSignal(3000);
    const int blocks[] = {1000, 700, 1300};
    float* at = signal.data();
    for (int frames : blocks) {
        clipper.onRow();
        EXPECT_TRUE(clipper.render(at, frames, 1.0f));
        at += 2 * frames;
    }
    EXPECT_EQ(test::hashFloats(signal), "53f7837980a2314d");

    // The same effect is then placed in a song by drumThrough and rendered to 16-bit PCM. The
    // any_of check makes sure the pinned hash belongs to an output that is not silent.
    builder::DevicePlan effect;
    effect.kind = kind::DriveClipper;
    effect.rows = {{80, 60}, {255, 30}};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 4)));
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "41eb39aa2ca2a6bb");
}
