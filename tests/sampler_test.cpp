/*
 * Tests the sampler instrument: how note rows start voices with a gain, a step, an offset or a
 * delay, when voices stop, how a channel chooses between its voices, and that bad samples stay
 * silent. A full song render is then pinned by a hash. Each channel row has five bytes: note (65
 * is the root, 255 a note-off, 0 nothing), sample slot, volume, command and parameter. Rig builds
 * a body of a sample section followed by the rows in column-major order, then constructs the
 * sampler over it. Tests call onRow to dispatch a row and render to advance the voices, and then
 * inspect the sampler's voices, busy flags and records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instruments/sampler.h"
#include "tests/support/test_support.h"
#include "tools/songbuilder/song_builder.h"

using namespace velmora;

namespace {

using Row = std::vector<uint8_t>;

// A decaying two-partial tone at 22050 Hz.
std::vector<int16_t> toneSamples(size_t count, double frequency) {
    // A fundamental plus a third harmonic at 0.3, scaled by 7000 and decaying as exp(-3t). The
    // peak stays below 9100, inside the int16 range.
    std::vector<int16_t> wave(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 22050.0;
        const double v = std::sin(2.0 * M_PI * frequency * t) + 0.3 * std::sin(2.0 * M_PI * 3.0 * frequency * t);
        wave[i] = static_cast<int16_t>(7000.0 * v * std::exp(-3.0 * t));
    }
    return wave;
}

// Overwrites bytes 13 to 16, the sample rate field: the descriptor starts at entry byte 9 and the
// rate sits 4 bytes into it.
std::vector<uint8_t> withRate(std::vector<uint8_t> entry, uint32_t rate) {
    for (int i = 0; i < 4; ++i) entry[13 + static_cast<size_t>(i)] = static_cast<uint8_t>(rate >> (8 * i));
    return entry;
}

// A sampler body: the sample section, then the rows column-major.
std::vector<uint8_t> samplerBody(const std::vector<std::vector<uint8_t>>& entries, const std::vector<Row>& rows,
                                 int channels) {
    std::vector<uint8_t> body = builder::sampleSection(entries);
    // For each of the 5 * channels columns, every row's byte is appended in turn. Short or empty
    // rows are padded with 0.
    const size_t width = 5 * static_cast<size_t>(channels);
    for (size_t c = 0; c < width; ++c)
        for (const Row& row : rows) body.push_back(c < row.size() ? row[c] : 0);
    return body;
}

// body is declared before sampler, so it is built first and body.data() is valid when the sampler
// is constructed from it.
struct Rig {
    std::vector<uint8_t> body;
    Sampler sampler;
    Rig(const std::vector<std::vector<uint8_t>>& entries, const std::vector<Row>& rows, int channels)
            : body(samplerBody(entries, rows, channels)),
              sampler(static_cast<int>(rows.size()), body.data(), channels) {}

    // A zeroed interleaved stereo buffer rendered at gain 1. The optional flag receives render's
    // return value.
    std::vector<float> render(int frames, bool* rendered = nullptr) {
        std::vector<float> buffer(2 * static_cast<size_t>(frames), 0.0f);
        const bool result = sampler.render(buffer.data(), frames, 1.0f);
        if (rendered) *rendered = result;
        return buffer;
    }
};

const std::vector<int16_t>& longTone() {
    // Built once and shared by every test.
    static const std::vector<int16_t> wave = toneSamples(9920, 441.0); // 2015 bytes, 19840 decoded
    return wave;
}

float sampleValue(const Sampler& sampler, uint8_t slot, size_t index) {
    // Scales a decoded int16 sample by 1/32767, rounding through double the same way the
    // expectations below do, so exact comparisons hold.
    return static_cast<float>(static_cast<double>(sampler.slots[slot].pcm[index]) / 32767.0);
}

} // namespace

// A volume of 0 gives gain 1; any other byte gives volume / 128, so 64 gives 0.5 and 255 gives
// about 1.99.
TEST(Sampler, VolumeByteSetsTheVoiceGain) {
    const struct {
        uint8_t volume;
        float gain;
    } cases[] = {{0, 1.0f}, {64, 0.5f}, {128, 1.0f}, {255, 255.0f / 128.0f}};
    for (const auto& c : cases) {
        Rig rig({builder::gsmSampleEntry(0, longTone())}, {{65, 0, c.volume, 0, 0}}, 1);
        rig.sampler.onRow();
        EXPECT_EQ(rig.sampler.voices[0].gain, c.gain) << int(c.volume);
        EXPECT_EQ(rig.sampler.voices[0].active, 1);
        // The whole voice scales by the gain, on both sides.
        const std::vector<float> out = rig.render(64);
        // At step 0.5, frame 20 (out[40] and out[41]) lands exactly on sample 10, so no
        // interpolation enters the check.
        const float expected =
            static_cast<float>(static_cast<double>(sampleValue(rig.sampler, 0, 10)) * static_cast<double>(c.gain));
        EXPECT_EQ(out[40], expected);
        EXPECT_EQ(out[41], expected);
    }
}

// A root note on a 22050 Hz slot advances half a sample per frame.
TEST(Sampler, NoteAtRootPitchOnA22050HzSampleStepsByHalves) {
    Rig rig({builder::gsmSampleEntry(0, longTone())}, {{65, 0, 0, 0, 0}}, 1);
    rig.sampler.onRow();
    EXPECT_EQ(rig.sampler.voices[0].step, 0.5f);
    bool rendered = false;
    const std::vector<float> out = rig.render(400, &rendered);
    EXPECT_TRUE(rendered);
    // Even frame 2k reads sample k exactly. Odd frame 2k+1 interpolates linearly halfway to sample
    // k+1. After 400 frames the position is 200.
    for (size_t k = 0; k < 200; ++k) {
        const float a = sampleValue(rig.sampler, 0, k);
        const float b = sampleValue(rig.sampler, 0, k + 1);
        EXPECT_EQ(out[4 * k], a);
        EXPECT_EQ(out[4 * k + 2], static_cast<float>(static_cast<double>(a) + (static_cast<double>(b) - a) * 0.5));
        EXPECT_EQ(out[4 * k + 3], out[4 * k + 2]);
    }
    EXPECT_FLOAT_EQ(rig.sampler.voices[0].position, 200.0f);
}

TEST(Sampler, StepFollowsTheNoteTableAndTheSlotRate) {
    Rig rig({builder::gsmSampleEntry(0, longTone()), withRate(builder::gsmSampleEntry(1, longTone()), 44100)},
            {{0x4A, 0, 0, 0, 0, 0x51, 1, 0, 0, 0}}, 2);
    rig.sampler.onRow();
    const NoteFrequencyTable& table = rig.sampler.noteFrequencies;
    // The step is the table ratio of the note to the root note 65, times 0.5 for the 22050 Hz slot
    // and 1.0 for the 44100 Hz slot. Channel 1's voice is voices[2], since each channel owns two
    // voices.
    EXPECT_EQ(rig.sampler.voices[0].step,
              static_cast<float>(static_cast<double>(table[0x4A]) / static_cast<double>(table[65]) * 0.5));
    EXPECT_EQ(rig.sampler.voices[2].step,
              static_cast<float>(static_cast<double>(table[0x51]) / static_cast<double>(table[65]) * 1.0));
    EXPECT_FLOAT_EQ(rig.sampler.voices[2].step, 2.0f);
}

// Command 9 starts at parameter / 255 of the sample: 9920 * 128 / 255 is about 4979.45.
TEST(Sampler, SampleOffsetCommand) {
    const struct {
        uint8_t command;
        uint8_t parameter;
        float position;
    } cases[] = {
        {9, 128, static_cast<float>(9920.0 * 128.0 / 255.0)},
        {9, 0, 0.0f},
        {9, 255, 0.0f}, // a parameter of 255 disables the command
        {255, 128, 0.0f}, // so does a command of 255
        {10, 128, 0.0f}, // not a command
    };
    for (const auto& c : cases) {
        Rig rig({builder::gsmSampleEntry(2, longTone())}, {{65, 2, 0, c.command, c.parameter}}, 1);
        ASSERT_EQ(rig.sampler.slots[2].decodedBytes, 19840);
        rig.sampler.onRow();
        EXPECT_EQ(rig.sampler.voices[0].position, c.position) << int(c.command) << " " << int(c.parameter);
        EXPECT_EQ(rig.sampler.voices[0].delay, 0);
    }
}

TEST(Sampler, NoteDelayCommandHoldsTheStart) {
    Rig plain({builder::gsmSampleEntry(0, longTone())}, {{65, 0, 0, 0, 0}}, 1);
    Rig delayed({builder::gsmSampleEntry(0, longTone())}, {{65, 0, 0, 237, 16}}, 1);
    plain.sampler.onRow();
    delayed.sampler.onRow();
    // The delay is counted in frames; the rendered output holds that many silent frames.
    EXPECT_EQ(delayed.sampler.voices[0].delay, 4080);
    const std::vector<float> early = plain.render(1000);
    const std::vector<float> late = delayed.render(4080 + 1000);
    for (size_t i = 0; i < 2 * 4080; ++i) ASSERT_EQ(late[i], 0.0f) << i;
    // After the delay, the output matches the undelayed voice frame for frame.
    EXPECT_EQ(std::vector<float>(late.begin() + 2 * 4080, late.end()), early);
}

TEST(Sampler, VoiceStopsOnlyOncePastTheEnd) {
    // 320 samples at 44100 Hz, step 1: frames 0..320 play (320 reads the
    // trailing 0), then the voice stops.
    Rig rig({withRate(builder::gsmSampleEntry(0, toneSamples(320, 441.0)), 44100)}, {{65, 0, 0, 0, 0}}, 1);
    ASSERT_EQ(rig.sampler.slots[0].decodedBytes, 640);
    rig.sampler.onRow();
    rig.render(320);
    // busy tracks active: the voice is still running after frame 319.
    EXPECT_EQ(rig.sampler.voices[0].active, 1);
    EXPECT_EQ(rig.sampler.busy[0], 1);
    bool rendered = false;
    const std::vector<float> last = rig.render(4, &rendered);
    EXPECT_TRUE(rendered);
    EXPECT_EQ(last, std::vector<float>(8, 0.0f));
    EXPECT_EQ(rig.sampler.voices[0].active, 0);
    EXPECT_EQ(rig.sampler.busy[0], 0);
    // Once no voice sounds, render reports nothing.
    rig.render(4, &rendered);
    EXPECT_FALSE(rendered);
}

TEST(Sampler, NotesOnOneChannelFollowTheFreeVoiceRule) {
    const auto entries = {builder::gsmSampleEntry(0, longTone()), builder::gsmSampleEntry(1, longTone()),
                          builder::gsmSampleEntry(2, toneSamples(320, 300.0))};
    // The three notes fill voice 0 and voice 1, then find both busy. Row 4 is empty, and row 5
    // arrives after both voices have ended.
    Rig rig(entries, {{65, 0, 0, 0, 0}, {65, 1, 0, 0, 0}, {65, 2, 0, 0, 0}, {0, 0, 0, 0, 0}, {65, 1, 0, 0, 0}}, 1);
    Sampler& s = rig.sampler;
    s.onRow();
    EXPECT_EQ(s.records[0][0], 0); // a dispatched note is cleared
    rig.render(100);
    s.onRow();
    rig.render(100);
    EXPECT_EQ(s.voices[1].sample, 1);
    s.onRow(); // third note restarts the second voice; the first plays on
    EXPECT_EQ(s.voices[1].sample, 2);
    EXPECT_EQ(s.voices[1].position, 0.0f);
    EXPECT_EQ(s.voices[0].sample, 0);
    // 200 frames at step 0.5 give position 100.
    EXPECT_FLOAT_EQ(s.voices[0].position, 100.0f);
    rig.render(20000); // the first voice reaches its end, the short one too
    EXPECT_EQ(s.busy[0], 0);
    EXPECT_EQ(s.busy[1], 0);
    s.onRow();
    // Row 4 holds no note, so it leaves both voices alone.
    s.onRow(); // with the first voice free again it takes the next note
    EXPECT_EQ(s.busy[0], 1);
    EXPECT_EQ(s.voices[0].sample, 1);
    EXPECT_EQ(s.busy[1], 0);
}

TEST(Sampler, NoteOffStopsTheChannelsSoundingVoices) {
    const auto entry = builder::gsmSampleEntry(0, longTone());
    // Two channels: row 0 carries a note on channel 0 and a note-off on channel 1. Rows 1 and 2
    // use only channel 0.
    Rig rig({entry}, {{65, 0, 0, 0, 0, 255, 0, 0, 0, 0}, {65, 0, 0, 0, 0}, {255, 0, 0, 0, 0}}, 2);
    Sampler& s = rig.sampler;
    s.onRow(); // a note-off on a silent channel does nothing
    EXPECT_EQ(s.records[1][0], 255);
    EXPECT_EQ(s.voices[2].active + s.voices[3].active + s.busy[2] + s.busy[3], 0);
    rig.render(10);
    s.onRow();
    // The second note took the channel's free second voice while the first voice kept playing.
    EXPECT_EQ(s.voices[0].active + s.voices[1].active, 2);
    rig.render(10);
    s.onRow();
    EXPECT_EQ(s.voices[0].active + s.voices[1].active, 0);
    EXPECT_EQ(s.records[0][0], 255); // stays until the next row's copy
    bool rendered = true;
    EXPECT_EQ(rig.render(10, &rendered), std::vector<float>(20, 0.0f));
    EXPECT_FALSE(rendered);
}

// With zero channels the rows are empty, and the body holds only the sample section.
TEST(Sampler, WithoutChannelsItClearsTheBufferAndReportsNothing) {
    Rig rig({builder::gsmSampleEntry(0, longTone())}, {{}, {}}, 0);
    rig.sampler.onRow();
    std::vector<float> buffer(64, 0.25f);
    EXPECT_FALSE(rig.sampler.render(buffer.data(), 32, 1.0f));
    EXPECT_EQ(buffer, std::vector<float>(64, 0.0f));
}

TEST(Sampler, MissingOrUndecodableSamplesPlaySilence) {
    std::vector<uint8_t> badTag = builder::gsmSampleEntry(1, longTone());
    // Byte 9 is the first byte of the format tag, so the decoder rejects this entry.
    badTag[9] = 2;
    std::vector<uint8_t> tooLong = builder::gsmSampleEntry(3, longTone());
    tooLong[5] = tooLong[6] = tooLong[7] = 0xff; // decoded length INT32_MAX
    tooLong[8] = 0x7f;
    std::vector<uint8_t> farSlot = builder::gsmSampleEntry(12, longTone());
    // Channels: bad tag, empty slot 5, slot index 12 with an offset command, huge decoded length.
    Rig rig({badTag, farSlot, tooLong}, {{65, 1, 0, 0, 0, 65, 5, 0, 0, 0, 65, 12, 0, 9, 128, 65, 3, 0, 9, 254}}, 4);
    Sampler& s = rig.sampler;
    // Three entries, whatever their slot numbers.
    EXPECT_EQ(s.sampleCount, 3);
    EXPECT_EQ(s.slots[1].decodedBytes, 0);
    // The INT32_MAX stated length is capped at the stream's 31 blocks, the same 19840 bytes as a
    // correct entry.
    EXPECT_EQ(s.slots[3].decodedBytes, 19840);
    s.onRow();
    bool rendered = false;
    const std::vector<float> out = rig.render(64, &rendered);
    EXPECT_TRUE(rendered);
    // Channels 0 to 3 start on voices 0, 2, 4 and 6. Only channel 3's voice runs.
    for (int v : {0, 2, 4}) EXPECT_EQ(s.voices[static_cast<size_t>(v)].active, 0) << v;
    EXPECT_EQ(s.voices[6].active, 1);
    // Only the last channel sounds, as it would alone.
    Rig alone({tooLong}, {{65, 3, 0, 9, 254}}, 1);
    alone.sampler.onRow();
    // The silent channels add nothing, so the mixed output equals channel 3 rendered alone. The
    // last frame is nonzero, which shows the offset start still sounds.
    EXPECT_EQ(out, alone.render(64));
    EXPECT_NE(out[2 * 63], 0.0f);
}

// Two channels over rows 0 to 15 exercise gains, offsets, a delay, note-offs and both slots. The
// whole song is built into an image and rendered.
TEST(Sampler, GoldenRender) {
    builder::DevicePlan device;
    device.kind = 18;
    device.channels = 2;
    device.firstRow = 0;
    device.lastRow = 15;
    device.prefix = builder::sampleSection(
        {builder::gsmSampleEntry(0, toneSamples(6400, 220.0)), builder::gsmSampleEntry(3, toneSamples(2880, 660.0))});
    device.rows = {
        {0x41, 0, 0, 0, 0, 0x45, 3, 200, 0, 0},     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x48, 0, 90, 9, 64, 0x4A, 3, 255, 237, 3}, {0, 0, 0, 0, 0, 255, 0, 0, 0, 0},
        {0x51, 3, 0, 0, 0, 0x3C, 0, 128, 0, 0},     {0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {255, 0, 0, 0, 0, 0x41, 3, 40, 9, 200},     {0x41, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    const std::vector<uint8_t> image = builder::buildImage(test::singleDeviceSong(device, 12));
    const std::vector<int16_t> pcm = test::renderPcm(image);
    ASSERT_FALSE(pcm.empty());
    // The peak check makes sure the hashed output is not silence.
    int16_t peak = 0;
    for (int16_t v : pcm) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
    EXPECT_GT(peak, 1000);
    EXPECT_EQ(test::hashPcm(pcm), "aaf092333671fbdf");
}
