/*
 * Drives PolySynth one row at a time with onRow and renders it in blocks with test::renderMarked,
 * then checks voice state and output samples exactly. The fixture builds the shared tables once
 * for the whole suite and lays the test's rows out column-major in `body` before each synth is
 * made. Each channel has a pair of voices, so `busy` and `voices` are indexed two per channel. The
 * tests cover which voice takes a note, the envelope frame by frame, note-off, zero-length
 * releases and filter mode 0, and they end with a hash of a small rendered song.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "format/device_kinds.h"
#include "instruments/poly_synth.h"
#include "tests/support/test_support.h"

using namespace velmora;
namespace Col = column::poly;

namespace {

using Row = std::vector<uint8_t>;

// Raw column bytes. expectedEnvelope scales attack, decay and release by 441 frames per unit, hold
// by 4410 frames per unit, and sustain by 1/256.
struct Envelope {
    uint8_t attack, decay, sustain, hold, release;
};

// Parameters with filter mode 5: the filter outputs the constant 1.0, so the
// voice's output is its amplitude envelope.
Row envelopeRow(const Envelope& env, std::vector<uint8_t> notes) {
    // Thirteen fixed columns with the filter mode at 5, then one note column per channel.
    Row row = {128, 128, env.attack, env.decay, env.sustain, env.hold, env.release, 5, 40, 50, 30, 0, 20};
    row.insert(row.end(), notes.begin(), notes.end());
    return row;
}

Row noteRow(int channels, std::vector<uint8_t> notes) {
    // KEEP in every fixed column, so the parameters set by the first row carry on; note columns
    // that are not given are padded with 0.
    Row row = builder::keepRow(PolySynth::kFixedColumns);
    row.insert(row.end(), notes.begin(), notes.end());
    row.resize(static_cast<size_t>(PolySynth::kFixedColumns + channels), 0);
    return row;
}

class PolySynthTest : public ::testing::Test {
protected:
    // Built once and shared by every synth in the suite; deleted after the last test.
    static void SetUpTestSuite() {
        tables = new SharedTables();
        tables->build();
    }
    static void TearDownTestSuite() { delete tables; }

    // `body` is replaced on each call and its data pointer is handed to the synth; the rows are
    // column-major, kFixedColumns + channels wide.
    std::unique_ptr<PolySynth> make(const std::vector<Row>& rows, int channels) {
        body = test::columnMajor(rows, PolySynth::kFixedColumns + channels);
        return std::make_unique<PolySynth>(tables, static_cast<int>(rows.size()), body.data(), channels);
    }
    // Phase step per frame: half the table frequency over 44100. The tests compare it with float
    // equality, so it must be derived the same way the synth derives it.
    static float incrementOf(uint8_t note) {
        return static_cast<float>(static_cast<double>(buildNoteFrequencyTable()[note]) * 0.5 / 44100.0);
    }

    static SharedTables* tables;
    std::vector<uint8_t> body = {};
};
SharedTables* PolySynthTest::tables = nullptr;

TEST_F(PolySynthTest, FreeVoiceRuleSequence) {
    // Release 1 is 441 frames; hold 1 is 4410 frames, so no voice reaches its release on its own
    // within this test.
    const Envelope env = {0, 0, 200, 1, 1}; // release: 441 frames
    auto synth = make({envelopeRow(env, {0x41}), noteRow(1, {0x45}), noteRow(1, {0x48}), noteRow(1, {0x4A}),
                       noteRow(1, {255}), noteRow(1, {0}), noteRow(1, {0}), noteRow(1, {0x51})},
                      1);
    PolySynth& s = *synth;
    PolyVoice& v0 = s.voices[0];
    PolyVoice& v1 = s.voices[1];

    s.onRow(); // both free: voice 0
    EXPECT_EQ(s.busy, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(v0.inc1, incrementOf(0x41));
    test::renderMarked(s, 100);

    s.onRow(); // voice 0 busy: released, the note goes to voice 1
    EXPECT_EQ(s.busy, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(v0.releaseCount, 441u);
    EXPECT_EQ(v1.inc1, incrementOf(0x45));
    test::renderMarked(s, 100);
    // 100 frames rendered: 441 - 100 = 341 frames of release left.
    EXPECT_EQ(v0.releaseCount, 341u);

    s.onRow(); // voice 0 still busy: voice 1 restarts, voice 0's release goes on
    EXPECT_EQ(v0.releaseCount, 341u);
    EXPECT_EQ(v1.inc1, incrementOf(0x48));
    EXPECT_EQ(v1.level, 0.0f);
    EXPECT_EQ(v1.releaseCount, 0u);
    // Only 341 frames of release are left, so voice 0 finishes inside these 400 frames and its
    // busy flag drops to 0.
    test::renderMarked(s, 400); // voice 0's release ends inside this block
    EXPECT_EQ(s.busy, (std::vector<int32_t>{0, 1}));

    s.onRow(); // voice 0 free again: it takes the note and voice 1 is released
    EXPECT_EQ(s.busy, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(v0.inc1, incrementOf(0x4A));
    EXPECT_EQ(v0.releaseCount, 0u);
    EXPECT_EQ(v1.releaseCount, 441u);
    test::renderMarked(s, 50);

    s.onRow(); // note-off: voice 0 starts releasing, voice 1 ignores it
    EXPECT_EQ(v0.releaseCount, 441u);
    // Voice 1 was already releasing and carries on: 441 - 50 = 391.
    EXPECT_EQ(v1.releaseCount, 391u);
    test::renderMarked(s, 50);
    s.onRow(); // the latched note-off is sent again and ignored again
    EXPECT_EQ(v0.releaseCount, 391u);
    EXPECT_EQ(v1.releaseCount, 341u);

    bool rendered = false;
    // `rendered` reports whether any voice produced samples in the block; after 1000 more frames
    // both releases have run out.
    test::renderMarked(s, 1000, &rendered);
    EXPECT_TRUE(rendered);
    EXPECT_EQ(s.busy, (std::vector<int32_t>{0, 0}));
    const std::vector<float> silent = test::renderMarked(s, 10, &rendered);
    EXPECT_FALSE(rendered);
    for (float v : silent) ASSERT_EQ(v, 0.0f);
    s.onRow(); // finished voices are not busy and get no note-off
    EXPECT_EQ(v0.releaseCount, 0u);
    EXPECT_EQ(v1.releaseCount, 0u);

    s.onRow(); // both free: voice 0 again
    EXPECT_EQ(s.busy, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(v0.inc1, incrementOf(0x51));
}

TEST_F(PolySynthTest, ChannelsOwnTheirVoicePairs) {
    auto none = make({envelopeRow({0, 0, 200, 1, 1}, {})}, 0);
    none->onRow();
    bool rendered = true;
    const std::vector<float> out = test::renderMarked(*none, 10, &rendered);
    EXPECT_FALSE(rendered);
    for (float v : out) ASSERT_EQ(v, 0.0f);

    auto two = make({envelopeRow({0, 0, 200, 1, 1}, {0x41, 0x51}), noteRow(2, {0, 0x53})}, 2);
    two->onRow();
    EXPECT_EQ(two->busy, (std::vector<int32_t>{1, 0, 1, 0}));
    EXPECT_EQ(two->voices[2].inc1, incrementOf(0x51));
    two->onRow();
    EXPECT_EQ(two->busy, (std::vector<int32_t>{1, 0, 1, 1}));
    EXPECT_EQ(two->voices[3].inc1, incrementOf(0x53));
    EXPECT_EQ(two->voices[0].releaseCount, 0u);
}

// Level sequence of one note without note-off: A frames of attack, D of
// decay, H + 2 at the sustain level, R - 1 of release, then silence.
std::vector<float> expectedEnvelope(const Envelope& env, size_t frames) {
    // Example {1, 1, 128, 0, 1}: a = 441, d = 441, h = 0 and s = 0.5, giving 441 ramp frames, 441
    // decay frames, 2 frames at 0.5 and 440 release frames.
    const uint32_t a = env.attack * 441u, d = env.decay * 441u, h = env.hold * 4410u, r = env.release * 441u;
    const float s = static_cast<float>(env.sustain * 0.00390625);
    std::vector<float> levels;
    for (uint32_t i = 0; i < a; ++i) levels.push_back(static_cast<float>(static_cast<double>(i) / a));
    for (uint32_t i = 0; i < d; ++i)
        levels.push_back(static_cast<float>(s + (1.0 - static_cast<double>(i) / d) * (1.0 - s)));
    for (uint32_t i = 0; i < h + 2; ++i) levels.push_back(s);
    // k runs from r down to 2, which gives r - 1 frames; the resize below fills the rest with
    // silence.
    for (uint32_t k = r; k >= 2; --k) levels.push_back(static_cast<float>(static_cast<double>(k) / r * s));
    levels.resize(frames, 0.0f);
    return levels;
}

TEST_F(PolySynthTest, EnvelopeTimeline) {
    const Envelope cases[] = {
        {1, 1, 128, 0, 1}, // 441 + 441 + 2 + 440 frames
        {0, 0, 200, 0, 2}, // no ramp: the first frame is at the sustain level
        {0, 2, 100, 1, 1}, // one hold unit is 4410 frames
    };
    for (const Envelope& env : cases) {
        auto synth = make({envelopeRow(env, {0x41})}, 1);
        synth->onRow();
        const int frames = 6000;
        const std::vector<float> out = test::renderMarked(*synth, frames);
        const std::vector<float> expected = expectedEnvelope(env, frames);
        int mismatches = 0;
        for (int i = 0; i < frames && mismatches < 5; ++i) {
            // Interleaved stereo: the left sample must match the expected level and the right one
            // must equal the left.
            if (out[2 * i] != expected[static_cast<size_t>(i)] || out[2 * i + 1] != out[2 * i]) {
                ADD_FAILURE() << "attack " << int{env.attack} << " decay " << int{env.decay} << " frame " << i << ": "
                              << out[2 * i] << " expected " << expected[static_cast<size_t>(i)];
                ++mismatches;
            }
        }
        EXPECT_EQ(synth->busy[0], 0);
        EXPECT_EQ(synth->voices[0].active, 0);
    }
}

TEST_F(PolySynthTest, NoteOffReleasesFromTheCurrentLevel) {
    auto synth = make({envelopeRow({10, 0, 200, 1, 1}, {0x41}), noteRow(1, {255})}, 1);
    synth->onRow();
    const std::vector<float> attack = test::renderMarked(*synth, 100);
    // Attack 10 takes 4410 frames, so the last of 100 rendered frames (index 99, sample 198) is at
    // 99 / 4410.
    const float level = static_cast<float>(99.0 / 4410.0);
    EXPECT_EQ(attack[198], level);
    synth->onRow();
    const std::vector<float> release = test::renderMarked(*synth, 500);
    EXPECT_EQ(release[0], level);
    // The release falls from the held level in steps of level / 441, so the second frame is at 440
    // / 441 of it.
    EXPECT_EQ(release[2], static_cast<float>(440.0 / 441.0 * level));
    EXPECT_NE(release[2 * 439], 0.0f);
    // 441 frames of release: frame 439 is still above zero and frame 440 is silent.
    EXPECT_EQ(release[2 * 440], 0.0f);
    EXPECT_EQ(synth->busy[0], 0);
}

TEST_F(PolySynthTest, ReleaseZeroHoldsTheSustainLevel) {
    // With release 0 the note-off has no effect, and the voice stays at 200 / 256 and stays busy.
    auto synth = make({envelopeRow({0, 0, 200, 0, 0}, {0x41}), noteRow(1, {255})}, 1);
    synth->onRow();
    test::renderMarked(*synth, 100);
    synth->onRow(); // note-off does nothing
    const std::vector<float> out = test::renderMarked(*synth, 3000);
    const float s = static_cast<float>(200 * 0.00390625);
    for (float v : out) ASSERT_EQ(v, s);
    EXPECT_EQ(synth->busy[0], 1);
}

TEST_F(PolySynthTest, ReleaseLengthZeroMidReleaseSilencesTheVoice) {
    // Outside a valid song: the running release has no length left to fall
    // over, so the voice ends at the next frame.
    Row cut = noteRow(1, {0});
    // Only the release column changes; the note column stays 0.
    cut[Col::synthRelease] = 0;
    auto synth = make({envelopeRow({0, 0, 200, 1, 1}, {0x41}), noteRow(1, {255}), cut}, 1);
    synth->onRow();
    test::renderMarked(*synth, 10);
    synth->onRow();
    test::renderMarked(*synth, 10);
    // 10 frames into a 441-frame release: 431 remain.
    EXPECT_EQ(synth->voices[0].releaseCount, 431u);
    synth->onRow();
    bool rendered = false;
    const std::vector<float> out = test::renderMarked(*synth, 10, &rendered);
    EXPECT_TRUE(rendered);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(synth->busy[0], 0);
}

TEST_F(PolySynthTest, FilterModeZeroIgnoresTheFilterColumns) {
    // Only the filter columns differ between calls, so equal output shows that mode 0 reads none
    // of them.
    auto renderWith = [&](uint8_t cutoff, uint8_t resonance, uint8_t sweepTime, uint8_t depth) {
        Row row = envelopeRow({1, 3, 180, 1, 1}, {0x35});
        row[Col::synthFilterMode] = 0;
        row[Col::synthCutoff] = cutoff;
        row[Col::synthResonance] = resonance;
        row[Col::synthSweepTime] = sweepTime;
        row[Col::synthSweepDepth] = depth;
        auto synth = make({row}, 1);
        synth->onRow();
        return test::renderMarked(*synth, 3000);
    };
    const std::vector<float> plain = renderWith(10, 20, 30, 40);
    EXPECT_EQ(renderWith(200, 250, 0, 254), plain);
    float peak = 0.0f;
    for (float v : plain) peak = std::max(peak, std::fabs(v));
    // Guards against both renders being equal only because both are silent.
    EXPECT_GT(peak, 0.05f);
}

TEST(PolySynthGolden, DeliveredDeviceSmallSong) {
    const int width = builder::rowWidth(kind::PolySynth, 1);
    ASSERT_EQ(width, 14);
    builder::DevicePlan device;
    device.kind = kind::PolySynth;
    device.channels = 1;
    device.firstRow = 0;
    device.lastRow = 9;
    std::vector<Row> rows(10, builder::keepRow(width));
    rows[0] = {128, 193, 2, 32, 254, 76, 2, 4, 23, 33, 76, KEEP, 145, 0x41};
    // Clears the note column after row 0; notes are then set on rows 2, 4 and 5 and a note-off
    // (255) on row 7.
    for (size_t r = 1; r < rows.size(); ++r) rows[r][13] = 0;
    rows[2][13] = 0x48;
    rows[4][13] = 0x4A;
    // The filter mode and sweep shape change in the middle of the song, so the golden output also
    // covers a parameter change while notes sound.
    rows[5][Col::synthFilterMode] = 1;
    rows[5][Col::synthSweepShape] = 180;
    rows[5][13] = 0x36;
    rows[7][13] = 255;
    device.rows = rows;
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::singleDeviceSong(device, 12)));
    // 12 rows of 4658 frames, two samples each.
    ASSERT_EQ(pcm.size(), 2u * 12u * 4658u);
    int peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 1000);
    // Fixes the output bit for bit, so any change to the synthesis shows up here.
    EXPECT_EQ(test::hashPcm(pcm), "186b51ab9d448243");
}

} // namespace
