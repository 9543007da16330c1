// The granular bank instrument: header and rows, note alternation, grain
// spawning and its draws, loop modes, envelopes, silence without a bank.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "format/device_kinds.h"
#include "engine/engine.h"
#include "instruments/grain_sampler.h"
#include "synth/shared_tables.h"
#include "tests/support/test_support.h"
#include "tests/support/temp_dir.h"
#include "tools/songbuilder/song_builder.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

using velmora::test::TempDir;
// Prefix for the temporary directory each fixture creates to hold its bank file.
constexpr const char* kDirPrefix = "velmora-grain";

// 17 fixed columns plus one note column for the single channel.
constexpr int kWidth = 18; // one channel
constexpr uint8_t kNoteAtRoot60 = 0x41; // playback rate exactly 1 with root key 60

// Row bytes for the 17 fixed columns (255 would be KEEP, so 254 is the top).
struct Params {
    uint8_t interval = 254; // 87854 samples: one grain per note
    uint8_t start = 0;
    uint8_t positionRandom = 0;
    uint8_t level = 254;
    uint8_t levelRandom = 0;
    uint8_t pan = 0;
    uint8_t pitchRandom = 0;
    // The five grain-envelope bytes are followed by the five voice-envelope bytes, in the same
    // stage order.
    uint8_t grainAttack = 254, grainDecay = 254, grainSustain = 254, grainHold = 254, grainRelease = 254;
    uint8_t voiceAttack = 254, voiceDecay = 254, voiceSustain = 254, voiceHold = 254, voiceRelease = 254;

    // Gives 18 bytes, with the note at index 17. That is the layout keepRow(kWidth) edits
    // elsewhere at keep[17].
    std::vector<uint8_t> row(uint8_t note) const {
        return {interval,    start,       positionRandom, level,        levelRandom,  pan,
                pitchRandom, grainAttack, grainDecay,     grainSustain, grainHold,    grainRelease,
                voiceAttack, voiceDecay,  voiceSustain,   voiceHold,    voiceRelease, note};
    }
};

// Column-major body after the header, as the image stores it; short rows end in 0s.
std::vector<uint8_t> blockBody(const std::vector<uint8_t>& header, const std::vector<std::vector<uint8_t>>& rows,
                               int width) {
    // Writes column 0 of every row, then column 1, and so on. For example, two 18-byte rows give
    // 36 bytes after the header, starting with the first byte of each row.
    std::vector<uint8_t> body = header;
    for (int c = 0; c < width; ++c)
        for (const auto& row : rows)
            body.push_back(static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : 0);
    return body;
}

// A device over a bank file of our own holding `wave`.
struct Fixture {
    TempDir dir{kDirPrefix};
    SharedTables shared;
    EngineOptions options;
    uint32_t bankOffset = 0;
    std::vector<uint8_t> body;
    std::unique_ptr<GrainSampler> device;

    // Writes wave into bank.dls and keeps the offset at which it landed, so headers can point at
    // it. EXPECT, not ASSERT, because a constructor cannot return early.
    explicit Fixture(const std::vector<int16_t>& wave) {
        options.bankFile = dir.path() / "bank.dls";
        EXPECT_TRUE(builder::writeBankFile(options.bankFile->string(), wave, &bankOffset));
    }

    // The device reads its header and rows from position, and advances it past them. The check
    // that position ends at body's end proves it consumed exactly header plus 17 + channels
    // columns. Each call replaces the previous body and device.
    GrainSampler& make(uint8_t flags, int8_t rootKey, uint32_t loopStart, uint32_t loopEnd,
                       const std::vector<std::vector<uint8_t>>& rows, int channels = 1) {
        body = blockBody(builder::bankWaveHeader(flags, rootKey, bankOffset, loopStart, loopEnd), rows, 17 + channels);
        DeviceContext context;
        context.shared = &shared;
        context.options = &options;
        const uint8_t* position = body.data();
        device = std::make_unique<GrainSampler>(context, static_cast<int>(rows.size()), position, channels);
        EXPECT_EQ(position, body.data() + body.size());
        return *device;
    }
};

std::vector<int16_t> ramp(int count) {
    std::vector<int16_t> wave(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) wave[static_cast<size_t>(i)] = static_cast<int16_t>(100 * i);
    return wave;
}

// Renders into a zero-filled interleaved stereo buffer and returns it.
std::vector<float> renderFrames(GrainSampler& device, int frames) {
    std::vector<float> buffer(2 * static_cast<size_t>(frames), 0.0f);
    device.render(buffer.data(), frames, 1.0f);
    return buffer;
}

} // namespace

// Flags 0xFD gave loop mode 1 with fixed direction, and 0x02 gave mode 2 without it. The other
// tests agree: the low two bits choose the loop mode, and bit 2 (value 4) fixes the direction.
TEST(GrainSampler, ReadsItsHeaderAndRowsAndLeavesTheCursorBehindThem) {
    Fixture f(ramp(1000));
    GrainSampler& d = f.make(0xFD, -3, 169, 10974, {Params{}.row(0), Params{}.row(0), Params{}.row(0)});
    EXPECT_EQ(d.loopMode(), 1);
    EXPECT_TRUE(d.fixedDirection());
    EXPECT_EQ(d.rootKey(), -3);
    EXPECT_EQ(d.bankOffset(), f.bankOffset);
    EXPECT_EQ(d.loopStart(), 169u);
    EXPECT_EQ(d.loopEnd(), 10974u);
    EXPECT_EQ(d.wave().count, 1000u);

    Fixture g(ramp(10));
    GrainSampler& e = g.make(0x02, 0, 0, 0, {Params{}.row(0)}, 3);
    EXPECT_EQ(e.loopMode(), 2);
    EXPECT_FALSE(e.fixedDirection());
    EXPECT_EQ(e.channels(), 3);
}

// A 1003-sample wave makes count − 3 exactly 1000, so a start byte of 254 gives 1 + 1000·254/255 =
// 997. Random position 254 gives 44100·254/255 and random pitch gives 0.1·254/255. Both voices of
// the channel take the row's parameters, since voice 0 and voice 1 are both checked after each
// row.
TEST(GrainSampler, ColumnsScaleIntoVoiceParameters) {
    Fixture f(ramp(1003));
    Params low;
    low.interval = 0;
    low.start = 0;
    low.grainAttack = low.voiceRelease = 0;
    Params high;
    high.start = 254;
    high.positionRandom = 254;
    high.pitchRandom = 254;
    high.grainAttack = 128;
    GrainSampler& d = f.make(1, 60, 0, 0, {low.row(0), high.row(0)});

    d.onRow();
    EXPECT_EQ(d.voice(0).grainInterval, 1);
    EXPECT_EQ(d.voice(1).grainStart, 1);
    EXPECT_EQ(d.voice(0).grainEnvelope.attack, 1u);
    EXPECT_EQ(d.voice(1).voiceEnvelope.release, 1u);
    EXPECT_EQ(d.voice(0).grainEnvelope.decay, 434122u);

    d.onRow();
    EXPECT_EQ(d.voice(0).grainInterval, 87854);
    EXPECT_EQ(d.voice(1).grainStart, 997) << "1 + (count - 3) * 254 / 255";
    EXPECT_EQ(d.voice(0).positionRandomness, static_cast<float>(43927.05882352941));
    EXPECT_EQ(d.voice(1).pitchRandomness, static_cast<float>(0.0996078431372549));
    EXPECT_EQ(d.voice(1).grainEnvelope.attack, 27998u);
}

// Channel 0 owns voices 0 and 1, and each new note goes to the other voice of the pair. The row
// after a note keeps the note column at 0, so nothing changes. The second note, 0x51, plays at
// about twice the rate of 0x41.
TEST(GrainSampler, NotesAlternateBetweenTheChannelsTwoVoices) {
    Fixture f(ramp(1000));
    const Params p;
    std::vector<uint8_t> keep = builder::keepRow(kWidth);
    keep[17] = 0;
    std::vector<uint8_t> off = keep;
    off[17] = kNoteOff;
    GrainSampler& d = f.make(1, 60, 0, 0, {p.row(kNoteAtRoot60), keep, p.row(0x51), off, off});

    d.onRow();
    EXPECT_TRUE(d.voice(0).idle);
    EXPECT_FALSE(d.voice(1).idle) << "the first note goes to voice 2c + 1";
    EXPECT_FLOAT_EQ(d.voice(1).playbackRate, 1.0f);
    EXPECT_EQ(d.latchedNote(0), 0);
    EXPECT_EQ(d.alternation(0), 1);
    renderFrames(d, 100);
    EXPECT_EQ(d.voice(1).envelopePosition, 100u);

    d.onRow(); // nothing
    EXPECT_EQ(d.voice(1).envelopePosition, 100u);

    d.onRow();
    EXPECT_FALSE(d.voice(0).idle);
    EXPECT_NEAR(d.voice(0).playbackRate, 2.0f, 1e-5f);
    EXPECT_EQ(d.voice(1).envelopePosition, d.voice(1).grainEnvelope.releasePoint())
        << "the previous voice got its note-off";
    EXPECT_EQ(d.alternation(0), 0);

    // Marking voice 1 idle with a recognisable position lets the next note-off show that idle
    // voices are skipped.
    d.voice(1).idle = true;
    d.voice(1).envelopePosition = 7;
    d.onRow();
    EXPECT_EQ(d.latchedNote(0), kNoteOff) << "a note-off stays latched";
    EXPECT_EQ(d.voice(0).envelopePosition, d.voice(0).grainEnvelope.releasePoint());
    EXPECT_EQ(d.voice(1).envelopePosition, 7u) << "an idle voice gets no note-off";
}

// The grain envelope is set much shorter than the voice's, and the ASSERT_LT confirms the two
// release points differ. That way the result shows which one note-off uses.
TEST(GrainSampler, NoteOffMovesTheVoiceEnvelopeOnlyUpToTheGrainReleasePoint) {
    Fixture f(ramp(1000));
    Params p;
    p.grainAttack = 30; // the grain lengths, not the voice's, set the point
    p.grainDecay = 20;
    p.grainHold = 10;
    p.voiceHold = 254;
    GrainSampler& d = f.make(1, 60, 0, 0, {p.row(kNoteAtRoot60)});
    d.onRow();
    GrainVoice& v = d.voice(1);
    const uint32_t point = v.grainEnvelope.releasePoint();
    ASSERT_EQ(point, v.grainEnvelope.attack + v.grainEnvelope.decay + v.grainEnvelope.hold);
    ASSERT_LT(point, v.voiceEnvelope.releasePoint());

    renderFrames(d, 10); // early: moved forward
    v.noteOff();
    EXPECT_EQ(v.envelopePosition, point);

    // A position already past the point is left where it is, so note-off never moves a voice
    // backwards.
    v.envelopePosition = point + 500; // late: unchanged
    v.noteOff();
    EXPECT_EQ(v.envelopePosition, point + 500);
}

// Attack 4 ramps 0 to 0.75 over positions 0–3 and reaches 1 at 4. Decay 2 falls to the 0.5 sustain
// by 6, and the level holds there through 9. Release then steps down by 0.125 per position, and at
// 13 = 4 + 2 + 3 + 4 the envelope reports dead.
TEST(StageEnvelope, RunsAttackDecayHoldReleaseThenEnds) {
    StageEnvelope e;
    e.attack = 4;
    e.decay = 2;
    e.sustain = 0.5f;
    e.hold = 3;
    e.release = 4;
    const float expected[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.5f, 0.5f, 0.5f, 0.375f, 0.25f, 0.125f};
    for (uint32_t p = 0; p < 13; ++p) {
        bool alive = true;
        EXPECT_FLOAT_EQ(e.level(p, alive), expected[p]) << p;
        EXPECT_TRUE(alive);
    }
    bool alive = true;
    EXPECT_EQ(e.level(13, alive), 0.0f);
    EXPECT_FALSE(alive);
}

// Interval 0 spawns a grain every frame, but after 128 grains every slot is full. Over 200 frames
// that is 128 × 4 draws with fixed direction and 128 × 5 with random direction.
TEST(GrainSampler, EachSpawnDrawsFourValuesPlusOneForARandomDirection) {
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed direction" : "random direction");
        Fixture f(ramp(5000));
        Params p;
        p.interval = 0; // a grain every frame
        p.start = 128;
        p.positionRandom = 10;
        p.pan = 254;
        GrainSampler& d = f.make(fixed ? 4 : 0, 60, 0, 0, {p.row(kNoteAtRoot60)});
        d.onRow();

        // Replaying a copy of the shared generator the same number of steps counts how many values
        // the spawns consumed.
        const uint32_t before = f.shared.random.state;
        renderFrames(d, 200);
        RandomGenerator reference;
        reference.state = before;
        const int draws = fixed ? 4 : 5;
        for (int i = 0; i < 128 * draws; ++i) reference.next();
        EXPECT_EQ(f.shared.random.state, reference.state) << "128 grains fill, later spawns draw nothing";

        const GrainVoice& v = d.voice(1);
        int active = 0, backward = 0;
        for (const Grain& g : v.grains) {
            active += g.active ? 1 : 0;
            backward += g.direction == -1 ? 1 : 0;
        }
        EXPECT_EQ(active, 128);
        if (fixed)
            EXPECT_EQ(backward, 0);
        else
            EXPECT_GT(backward, 0);
    }
}

// Flags 0 make the direction random, so all five draws happen: position, direction, level, pitch
// and pan. Copying the generator before rendering lets the test replay that order.
TEST(GrainSampler, SpawnDrawsFollowTheStatedOrder) {
    Fixture f(ramp(5000));
    Params p;
    p.start = 100;
    p.positionRandom = 2;
    p.level = 200;
    p.levelRandom = 50;
    p.pan = 180;
    p.pitchRandom = 254;
    GrainSampler& d = f.make(0, 60, 0, 0, {p.row(kNoteAtRoot60)});
    d.onRow();
    RandomGenerator r = f.shared.random;
    renderFrames(d, 1);
    const GrainVoice& v = d.voice(1);
    const Grain& g = v.grains[0];

    const double u1 = r.unit();
    // The position is centred on grainStart, within ± half of positionRandomness. The level is
    // drawn from [grainLevel − levelRandomness, grainLevel].
    const float position =
        static_cast<float>(u1 * static_cast<double>(v.positionRandomness) + static_cast<double>(v.grainStart) -
                           static_cast<double>(v.positionRandomness) * 0.5);
    const int direction = (r.next() & 1) == 0 ? 1 : -1;
    const double u3 = r.unit();
    const float level = static_cast<float>(u3 * static_cast<double>(v.levelRandomness) +
                                           static_cast<double>(v.grainLevel) - static_cast<double>(v.levelRandomness));
    const double u4 = r.unit();
    const float step = static_cast<float>((u4 - 0.5) * static_cast<double>(v.pitchRandomness) + 1.0);
    const double u5 = r.unit();
    const float pan = static_cast<float>(0.5 + static_cast<double>(v.panSpread) * (u5 - 0.5));

    EXPECT_EQ(g.age, 1u);
    EXPECT_EQ(g.direction, direction);
    EXPECT_EQ(g.level, level);
    EXPECT_EQ(g.step, step);
    EXPECT_EQ(g.pan, pan);
    // The grain also moves once in its spawn frame, which is why age is 1 and the position is one
    // step from where it was spawned.
    EXPECT_EQ(g.position, static_cast<float>(static_cast<double>(position) +
                                             static_cast<double>(step) * static_cast<double>(direction)));
}

// Clearing the countdown and every grain before each frame forces a new spawn into slot 0. With a
// fixed direction and step 1, subtracting 1 recovers the clamped spawn position.
TEST(GrainSampler, SpawnPositionIsClampedIntoTheWave) {
    for (const uint8_t start : {uint8_t{0}, uint8_t{254}}) {
        Fixture f(ramp(100));
        Params p;
        p.start = start;
        p.positionRandom = 254; // about +-22000 samples around the start
        GrainSampler& d = f.make(4, 60, 0, 0, {p.row(kNoteAtRoot60)});
        d.onRow();
        for (int i = 0; i < 200; ++i) {
            d.voice(1).spawnCountdown = 0;
            for (Grain& g : d.voice(1).grains) g.active = false;
            renderFrames(d, 1);
            const float spawned = d.voice(1).grains[0].position - 1.0f; // undo the step of the frame
            ASSERT_GE(spawned, 1.0f);
            ASSERT_LE(spawned, 100.0f);
        }
    }
}

struct LoopCase {
    const char* name;
    uint8_t mode;
    float position;
    int8_t direction;
    // Positions after each frame; a negative entry means the grain ended.
    std::vector<float> expected;
};

// On a 100-sample wave with the loop at 10–20, forward mode wraps past either loop point to the
// other end. Ping-pong clamps to the loop point and reverses, so 19.5 goes to 20 and then 19. With
// no loop, a grain ends on reaching 99 or 0, and mode 3 does the same.
TEST(GrainSampler, LoopModesSteerGrainsAtTheLoopPointsAndWaveEnds) {
    const LoopCase cases[] = {
        {"forward loop, forward grain jumps back", 1, 18.0f, 1, {19, 10, 11}},
        {"forward loop, backward grain jumps to the end", 1, 12.0f, -1, {11, 20, 19}},
        {"forward loop, forward grain below the loop runs on", 1, 5.0f, 1, {6, 7}},
        {"ping-pong turns at the end", 2, 18.5f, 1, {19.5f, 20, 19}},
        {"ping-pong turns at the start", 2, 11.5f, -1, {10, 11, 12}},
        {"no loop: stops on reaching the last sample", 0, 96.0f, 1, {97, 98, -1}},
        {"no loop: stops at index 0", 0, 2.0f, -1, {1, -1}},
        {"mode 3 acts as no loop", 3, 97.5f, 1, {98.5f, -1}},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(ramp(100)); // last index 99
        GrainSampler& d = f.make(c.mode, 60, 10, 20, {Params{}.row(kNoteAtRoot60)});
        d.onRow();
        // The grain spawned here is then moved by hand to the case's position, direction and step.
        renderFrames(d, 1); // spawns grain 0; the next spawn is 88200 frames away
        Grain& g = d.voice(1).grains[0];
        g.active = true;
        g.position = c.position;
        g.direction = c.direction;
        g.step = 1.0f;
        for (float want : c.expected) {
            renderFrames(d, 1);
            if (want < 0) {
                EXPECT_FALSE(g.active);
                break;
            }
            EXPECT_TRUE(g.active);
            EXPECT_EQ(g.position, want);
        }
    }
}

// On a 50-sample wave, positions up to 48.5 still produce sound, while 49.0 (the last index) and
// anything past it produce none. Pan 0 is expected to put everything on the left, so the right
// output must stay zero.
TEST(GrainSampler, ReadsAtOrPastTheLastSampleAreSilent) {
    // A loop end beyond the wave lets a grain run off it; it must read zeros.
    const std::vector<int16_t> wave(50, 30000);
    Fixture f(wave);
    Params p;
    p.grainAttack = 0; // level 1 from the second frame of a grain
    p.grainDecay = 254;
    p.grainSustain = 254;
    GrainSampler& d = f.make(1, 60, 0, 1000000, {p.row(kNoteAtRoot60)});
    d.onRow();
    renderFrames(d, 1);
    Grain& g = d.voice(1).grains[0];
    g.level = 1.0f;
    g.step = 1.0f;
    g.direction = 1;
    g.pan = 0.0f;
    const float positions[] = {47.5f, 48.0f, 48.5f, 49.0f, 60.0f, 5000.0f};
    const bool sounds[] = {true, true, true, false, false, false};
    for (size_t k = 0; k < 6; ++k) {
        g.active = true;
        g.position = positions[k];
        const std::vector<float> out = renderFrames(d, 1);
        EXPECT_EQ(out[0] != 0.0f, sounds[k]) << positions[k];
        EXPECT_EQ(out[1], 0.0f);
    }
}

// The voice envelope ends at position 4, but spawning continues for all 10 frames, at 4 draws
// each. From frame 4 on, the output is zero, the voice is idle and every grain is cleared.
TEST(GrainSampler, AVoiceWhoseEnvelopeEndsFinishesTheBlockAndThenRests) {
    Fixture f(ramp(1000));
    Params p;
    p.interval = 0;
    p.voiceAttack = p.voiceDecay = p.voiceHold = p.voiceRelease = 0; // ends at position 4
    p.start = 100;
    GrainSampler& d = f.make(4, 60, 0, 0, {p.row(kNoteAtRoot60)});
    d.onRow();

    const uint32_t before = f.shared.random.state;
    std::vector<float> out = renderFrames(d, 10);
    RandomGenerator reference;
    reference.state = before;
    for (int i = 0; i < 10 * 4; ++i) reference.next();
    EXPECT_EQ(f.shared.random.state, reference.state) << "spawns go on to the end of the block";
    EXPECT_TRUE(d.voice(1).idle);
    for (const Grain& g : d.voice(1).grains) EXPECT_FALSE(g.active);
    for (size_t k = 8; k < out.size(); ++k) EXPECT_EQ(out[k], 0.0f);

    const uint32_t after = f.shared.random.state;
    std::vector<float> buffer(20, 1.0f);
    GrainVoice& v = d.voice(1);
    // Once idle, the voice reports silence and draws nothing, but the device still reports sound.
    EXPECT_FALSE(v.render(buffer.data(), 10, 1.0f));
    EXPECT_EQ(f.shared.random.state, after);
    EXPECT_TRUE(d.render(buffer.data(), 10, 1.0f)) << "the device reports sound while it has a channel";
}

// The note index is shifted by the root key's distance from 60 and clamped to the table. Root 127
// with note 0x01 clamps to 0, and root 0 with 0xFE to the last entry, 254. The rate is that entry
// divided by the 0x41 entry.
TEST(GrainSampler, RootKeyMapsNotesOntoTheFrequencyTable) {
    Fixture f(ramp(1000));
    const NoteFrequencyTable table = buildNoteFrequencyTable();
    struct Case {
        int8_t root;
        uint8_t note;
        int index;
    } cases[] = {
        {60, 0x41, 0x41}, {48, 0x41, 0x51}, {60, 0x4C, 0x4C},
        {61, 0x41, 0x40}, {127, 0x01, 0}, // below the table: note 0
        {0, 0xFE, 254}, // above it: the last entry
    };
    for (const Case& c : cases) {
        GrainSampler& d = f.make(1, c.root, 0, 0, {Params{}.row(c.note)});
        d.onRow();
        EXPECT_EQ(d.voice(1).playbackRate, static_cast<float>(static_cast<double>(table[static_cast<size_t>(c.index)]) /
                                                              static_cast<double>(table[0x41])))
            << int(c.root) << " " << int(c.note);
    }
}

namespace {

// A one-channel forward-loop device over loop points 1000–15000 with five rows: a note, a keep, a
// new note 0x48 with interval 1, a note-off, and a keep.
builder::DevicePlan grainDevice(uint32_t bankOffset) {
    builder::DevicePlan device;
    device.kind = kind::GrainSampler;
    device.firstRow = 0;
    device.lastRow = 100;
    device.channels = 1;
    device.prefix = builder::bankWaveHeader(1, 60, bankOffset, 1000, 15000);
    Params p;
    p.interval = 2;
    p.start = 90;
    p.positionRandom = 40;
    p.level = 230;
    p.levelRandom = 80;
    p.pan = 254;
    p.pitchRandom = 128;
    p.grainAttack = 60;
    p.grainDecay = 60;
    p.grainSustain = 160;
    p.grainHold = 50;
    p.grainRelease = 70;
    p.voiceAttack = 40;
    p.voiceDecay = 60;
    p.voiceSustain = 200;
    p.voiceHold = 150;
    p.voiceRelease = 100;
    std::vector<uint8_t> keep = builder::keepRow(kWidth);
    keep[17] = 0;
    std::vector<uint8_t> second = keep;
    second[17] = 0x48;
    second[0] = 1;
    std::vector<uint8_t> off = keep;
    off[17] = kNoteOff;
    device.rows = {p.row(kNoteAtRoot60), keep, second, off, keep};
    return device;
}

} // namespace

// With no bank file and an empty system directory, the grain device writes zeros over a buffer
// pre-filled with 1.0 and reports no sound. The full render must then equal that of the drum
// alone.
TEST(GrainSamplerSong, WithoutABankTheInstrumentIsSilentAndTheRestSounds) {
    TempDir dir{kDirPrefix};
    EngineOptions options;
    options.systemDir = dir.path(); // empty: no drivers/gm.dls anywhere
    builder::DevicePlan drum;
    drum.kind = kind::DrumGenerator;
    drum.lastRow = 100;
    drum.rows = {{60, 20, 100, 0, 100, 0, 50, 128, 100, 0, 100, 0, 100, 0, 254, 254, 254}};
    builder::SongPlan song = velmora::test::singleDeviceSong(grainDevice(8), 3);
    song.devices.push_back(drum);
    song.routes.push_back({2, 0, 255});
    const std::vector<uint8_t> image = builder::buildImage(song);

    auto engine = velmora::test::loadOrFail(image, options);
    ASSERT_NE(engine, nullptr);
    Device* device = engine->graph().devices[1].get();
    ASSERT_NE(device, nullptr);
    std::vector<float> buffer(200, 1.0f);
    engine->advanceRow();
    EXPECT_FALSE(device->render(buffer.data(), 100, 1.0f));
    for (float x : buffer) EXPECT_EQ(x, 0.0f);

    const std::vector<int16_t> pcm = velmora::test::renderPcm(image, options);
    const std::vector<int16_t> drumOnly =
        velmora::test::renderPcm(builder::buildImage(velmora::test::singleDeviceSong(drum, 3)), options);
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(pcm, drumOnly);
    int loud = 0;
    for (int16_t s : pcm) loud += s != 0 ? 1 : 0;
    EXPECT_GT(loud, 1000);
}

// 5 rows × 4658 frames × 2 channels. The hash pins every sample, so any change to draw order,
// scaling or envelopes will change it.
TEST(GrainSamplerSong, GoldenRenderWithTheTestBank) {
    TempDir dir{kDirPrefix};
    EngineOptions options;
    options.bankFile = dir.path() / "test.dls";
    uint32_t offset = 0;
    ASSERT_TRUE(builder::writeBankFile(options.bankFile->string(), builder::testBankWave(20000), &offset));
    const std::vector<uint8_t> image = builder::buildImage(velmora::test::singleDeviceSong(grainDevice(offset), 5));
    const std::vector<int16_t> pcm = velmora::test::renderPcm(image, options);
    ASSERT_EQ(pcm.size(), 2u * 5u * 4658u);
    int loud = 0;
    for (int16_t s : pcm) loud += (s > 1000 || s < -1000) ? 1 : 0;
    EXPECT_GT(loud, 1000);
    EXPECT_EQ(velmora::test::hashPcm(pcm), "a4aedd50f89e6787");
}
