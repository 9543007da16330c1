/*
 * Tests DrumGenerator's tone, body and noise layers: when they count as active, the order in which
 * they draw from the shared noise pool, how hits restart them, how time bytes set the decay
 * length, and how the pitch-update grid behaves across render calls. The fixture builds
 * SharedTables once per suite and copies them into each test, so every test starts with the noise
 * cursor at 0. make turns rows into a column-major body held by the fixture and builds a generator
 * over it. Most tests latch the first row with onRow, write hit bytes into current when 255 is
 * needed, and render through renderMarked. A golden test renders a small song end to end and pins
 * its PCM hash.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "format/device_kinds.h"
#include "instruments/drum_generator.h"
#include "tests/support/test_support.h"

using namespace velmora;
namespace Col = column::drum;

namespace {

using Row = std::vector<uint8_t>;

// A row with every time byte at `time`, shapes 0 and no hits.
Row baseRow(uint8_t time) {
    Row row(DrumGenerator::kColumns, 0);
    for (int c : {Col::toneSweepTime, Col::toneDecayTime, Col::bodySweepTime, Col::bodyDecayTime, Col::noiseDecayTime})
        row[static_cast<size_t>(c)] = time;
    return row;
}

class DrumGeneratorTest : public ::testing::Test {
protected:
    // The tables are built once for the whole suite; built is owned here and deleted in
    // TearDownTestSuite.
    static void SetUpTestSuite() {
        built = new SharedTables();
        built->build();
    }
    static void TearDownTestSuite() { delete built; }
    // Each test gets fresh tables so the noise cursor starts at 0.
    void SetUp() override { tables = *built; }

    // The body bytes live in a fixture member rather than a local, so they stay valid after make
    // returns; only body.data() is handed to the generator. Each call replaces body.
    DrumGenerator make(const std::vector<Row>& rows) {
        body = test::columnMajor(rows, DrumGenerator::kColumns);
        return DrumGenerator(&tables, static_cast<int>(rows.size()), body.data());
    }

    static SharedTables* built;
    SharedTables tables = {};
    std::vector<uint8_t> body = {};
};
SharedTables* DrumGeneratorTest::built = nullptr;

TEST_F(DrumGeneratorTest, LayersCountAsActiveBeforeTheirFirstHit) {
    DrumGenerator drum = make({baseRow(10)});
    drum.onRow();
    bool produced = false;
    const std::vector<float> out = test::renderMarked(drum, 100, &produced);
    // Silent but active: routed input is overwritten, and noise and body draw every frame.
    EXPECT_TRUE(produced);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    // Two draws per frame over 100 frames moves the cursor to 200.
    EXPECT_EQ(tables.noiseCursor, 200u);
}

// On each frame the noise layer takes the next pool entry and the body layer takes the one after
// it. So a noise hit reads entries 1, 3, … and a body hit reads entries 2, 4, …; frames 0 and 1
// are checked for each layer.
TEST_F(DrumGeneratorTest, NoiseLayerDrawsBeforeBodyLayer) {
    struct Case {
        int hitColumn;
        uint32_t firstEntry; // pool entry the hit layer reads at frame 0
    } cases[] = {{Col::noiseHit, 1}, {Col::bodyHit, 2}};
    for (const Case& c : cases) {
        // SetUp is called by hand to restore fresh tables and cursor before each case.
        SetUp();
        // Time byte 254 makes the decay long enough that frame 1 is still nonzero.
        DrumGenerator drum = make({baseRow(254)});
        drum.onRow();
        // Level byte 255 (KEEP in a row) gives level 1; body blend 0 is all noise.
        drum.current[c.hitColumn] = 255;
        const std::vector<float> out = test::renderMarked(drum, 2);
        // A pool entry is mapped from 0..1 to -1..1 with 2 * (x - 0.5). The expected frame-0
        // sample is fadeCurve(0, 0.0f) times that value.
        const float r0 = static_cast<float>(2.0 * (static_cast<double>(tables.noisePool[c.firstEntry]) - 0.5));
        const float e0 = tables.fadeCurve(0, 0.0f);
        EXPECT_EQ(out[0], static_cast<float>(static_cast<double>(e0) * static_cast<double>(r0))) << c.hitColumn;
        // Left and right carry the same sample.
        EXPECT_EQ(out[0], out[1]);
        const float r1 = static_cast<float>(2.0 * (static_cast<double>(tables.noisePool[c.firstEntry + 2]) - 0.5));
        // At frame 1 the envelope has advanced by one decayStep of the layer that was hit. The
        // ternary takes the noise step when it is positive and the body step otherwise.
        const float e1 = tables.fadeCurve(0, drum.noise.decayStep > 0.0f ? drum.noise.decayStep : drum.body.decayStep);
        EXPECT_EQ(out[2], static_cast<float>(static_cast<double>(e1) * static_cast<double>(r1))) << c.hitColumn;
    }
}

// With reference and base equal, the first output is near zero and each of the next 19 left
// samples is higher than the one before.
TEST_F(DrumGeneratorTest, ToneHitStartsAtPhaseZeroWithFullLevel) {
    Row row = baseRow(100);
    row[Col::toneRef] = 40;
    row[Col::toneBase] = 40;
    DrumGenerator drum = make({row});
    drum.onRow();
    drum.current[Col::toneHit] = 255; // KEEP in a row: set directly
    const std::vector<float> out = test::renderMarked(drum, 20);
    EXPECT_EQ(drum.tone.level, 1.0f);
    // The hit byte is cleared once it is taken, so it fires only once.
    EXPECT_EQ(drum.current[Col::toneHit], 0); // consumed
    EXPECT_LT(std::fabs(out[0]), 1e-20f);
    for (int i = 1; i < 20; ++i) EXPECT_GT(out[2 * i], out[2 * (i - 1)]) << i;
}

// With reference equal to base, a short sweep of shape 0 and a long sweep of shape 254 must render
// exactly the same 3000 frames.
TEST_F(DrumGeneratorTest, EqualReferenceAndBaseGiveAConstantPitch) {
    auto renderWithSweep = [&](uint8_t sweepTime, uint8_t sweepShape) {
        Row row = baseRow(100);
        row[Col::toneRef] = 40;
        row[Col::toneBase] = 40;
        row[Col::toneSweepTime] = sweepTime;
        row[Col::toneSweepShape] = sweepShape;
        row[Col::toneHit] = 254;
        DrumGenerator drum = make({row});
        drum.onRow();
        return test::renderMarked(drum, 3000);
    };
    EXPECT_EQ(renderWithSweep(3, 0), renderWithSweep(200, 254));
}

// For time bytes 1 and 4 all three layers are hit. The last nonzero left sample must fall within
// one frame of time * 44100 / 256, which is about frame 172 for 1 and frame 689 for 4.
TEST_F(DrumGeneratorTest, DecayTimeSetsHowLongALayerSounds) {
    for (uint8_t time : {1, 4}) {
        SetUp();
        Row row = baseRow(time);
        row[Col::toneRef] = 60;
        row[Col::toneBase] = 20;
        row[Col::bodyPitch] = 50;
        row[Col::bodyBlend] = 128;
        for (int c : {Col::toneHit, Col::bodyHit, Col::noiseHit}) row[static_cast<size_t>(c)] = 254;
        DrumGenerator drum = make({row});
        drum.onRow();
        bool produced = false;
        const std::vector<float> out = test::renderMarked(drum, 2000, &produced);
        EXPECT_TRUE(produced);
        // last holds the final frame whose left sample is nonzero; -1 means no frame was.
        int last = -1;
        for (int i = 0; i < 2000; ++i)
            if (out[2 * i] != 0.0f) last = i;
        const double expected = time * 44100.0 / 256.0;
        EXPECT_GE(last, expected - 1.0) << int{time};
        EXPECT_LE(last, expected + 1.0) << int{time};

        // Everything has decayed and no hit is pending: zeros and no sound reported.
        const std::vector<float> after = test::renderMarked(drum, 50, &produced);
        EXPECT_FALSE(produced);
        for (float v : after) ASSERT_EQ(v, 0.0f);
    }
}

// Pitch updates follow a grid counted from the start of each render call. Splitting 16 frames at 8
// matches one single call, while splitting at 5 puts an update at frame 5.
TEST_F(DrumGeneratorTest, PitchGridRestartsWithEveryCall) {
    Row row = baseRow(20);
    row[Col::toneRef] = 37;
    row[Col::toneBase] = 3;
    row[Col::toneHit] = 254;
    // Each split rebuilds the generator on fresh tables, so only the call boundaries differ
    // between runs.
    auto renderSplit = [&](std::vector<int> pieces) {
        SetUp();
        DrumGenerator drum = make({row});
        drum.onRow();
        std::vector<float> all;
        for (int frames : pieces) {
            const std::vector<float> out = test::renderMarked(drum, frames);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    const std::vector<float> whole = renderSplit({16});
    EXPECT_EQ(renderSplit({8, 8}), whole);
    const std::vector<float> offGrid = renderSplit({5, 11});
    // Identical up to the early update at frame 5, which first moves the phase into frame 6.
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(offGrid[2 * i], whole[2 * i]) << i;
    // Index 12 is the left sample of frame 6, the first frame that sees the early update.
    EXPECT_NE(offGrid[12], whole[12]);
}

// After 300 frames of the first hit, a later row's hit at byte 100 must leave the tone exactly as
// a fresh generator hit at 100 from the same row would sound.
TEST_F(DrumGeneratorTest, SecondHitRestartsTheLayer) {
    Row first = baseRow(30);
    first[Col::toneRef] = 50;
    first[Col::toneBase] = 10;
    first[Col::toneHit] = 254;
    // keepRow fills every column with KEEP, so only the hit byte changes what is latched.
    Row second = builder::keepRow(DrumGenerator::kColumns);
    second[Col::toneHit] = 100;
    DrumGenerator drum = make({first, second});
    drum.onRow();
    test::renderMarked(drum, 300);
    drum.onRow();
    const std::vector<float> restarted = test::renderMarked(drum, 300);

    Row fresh = first;
    fresh[Col::toneHit] = 100;
    // The reference generator also gets fresh tables, so its noise cursor starts at 0 as well.
    SetUp();
    DrumGenerator other = make({fresh});
    other.onRow();
    EXPECT_EQ(restarted, test::renderMarked(other, 300));
}

TEST_F(DrumGeneratorTest, TimeByteZeroEndsTheCurveAfterTheHitFrame) {
    // Outside a valid song's range: the step is endless, so the layer sounds
    // on the hit frame only and its sweep is over from the next pitch update.
    Row row = baseRow(0);
    row[Col::toneRef] = 37;
    row[Col::toneBase] = 3;
    row[Col::bodyPitch] = 90;
    row[Col::bodyBlend] = 100;
    for (int c : {Col::toneHit, Col::bodyHit, Col::noiseHit}) row[static_cast<size_t>(c)] = 254;
    DrumGenerator drum = make({row});
    drum.onRow();
    bool produced = false;
    const std::vector<float> out = test::renderMarked(drum, 16, &produced);
    EXPECT_TRUE(produced);
    EXPECT_TRUE(std::isfinite(out[0]));
    EXPECT_NE(out[0], 0.0f);
    // From index 2 on, which is frame 1 onward in both channels, everything must be silent.
    for (size_t i = 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    // A second render with nothing pending reports no sound, and both phases must still be finite
    // despite the endless step.
    test::renderMarked(drum, 16, &produced);
    EXPECT_FALSE(produced);
    EXPECT_TRUE(std::isfinite(drum.tone.phase));
    EXPECT_TRUE(std::isfinite(drum.body.phase));
}

// Renders one DrumGenerator through a built song image. Row 0 sets all 17 columns, and later rows
// are KEEP except for the hits and changes listed. The output must be 2 channels × 10 × 4658
// frames, and the peak check stops a near-silent render from standing behind the hash.
TEST(DrumGeneratorGolden, SmallSong) {
    const int width = builder::rowWidth(kind::DrumGenerator, 0);
    // rowWidth at 0 channels must equal kColumns, so the rows built here are as wide as the loader
    // reads.
    ASSERT_EQ(width, DrumGenerator::kColumns);
    builder::DevicePlan device;
    device.kind = kind::DrumGenerator;
    device.firstRow = 0;
    device.lastRow = 7;
    std::vector<Row> rows(8, builder::keepRow(width));
    rows[0] = {37, 3, 40, 60, 90, 30, 70, 160, 20, 100, 25, 200, 12, 220, 250, 0, 0};
    rows[1][Col::noiseHit] = 180;
    rows[2][Col::bodyHit] = 230;
    rows[3][Col::toneHit] = 120;
    rows[3][Col::noiseHit] = 90;
    rows[4][Col::toneBase] = 5;
    rows[4][Col::bodyHit] = 254;
    rows[5][Col::toneHit] = 254;
    rows[5][Col::toneDecayShape] = 0;
    device.rows = rows;
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::singleDeviceSong(device, 10)));
    ASSERT_EQ(pcm.size(), 2u * 10u * 4658u);
    int peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 1000);
    EXPECT_EQ(test::hashPcm(pcm), "a1a01b7ea39ef857");
}

} // namespace
