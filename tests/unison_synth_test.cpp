#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "format/device_kinds.h"
#include "instruments/unison_synth.h"
#include "tests/support/test_support.h"

using namespace velmora;

namespace {

using Row = std::vector<uint8_t>;
constexpr int kFixed = UnisonSynth::kFixedColumns;

// One saw copy at (nearly) full level, no filter, envelopes at (nearly) full
// sustain for a long hold with the shortest release, no glide, near centre.
// 255 is KEEP in these columns, so 254 is the top value a row can set.
Row patchRow(std::vector<uint8_t> notes) {
    Row row = {1,   2, 254, 128, 0,  0, 128, 0, 0, 128, // N, three oscillators
               0,   0, 254, 50, // detune, filter mode, cutoff, Q
               0,   0, 254, 10,  1, // amplitude envelope
               0,   0, 254, 10,  1, // filter envelope
               128, 0, 128, 0,   254}; // env depth, LFO rate/depth, glide, spread
    row.insert(row.end(), notes.begin(), notes.end());
    return row;
}

Row noteRow(std::vector<uint8_t> notes) {
    Row row = builder::keepRow(kFixed);
    row.insert(row.end(), notes.begin(), notes.end());
    return row;
}

Row with(Row row, std::vector<std::pair<int, uint8_t>> changes) {
    for (const auto& [column, value] : changes) row[static_cast<size_t>(column)] = value;
    return row;
}

// Owns the shared tables and the body a directly built synth reads.
struct Rig {
    SharedTables shared = {};
    std::vector<uint8_t> body = {};
    std::unique_ptr<UnisonSynth> synth = {};

    Rig(const std::vector<Row>& rows, int channels) {
        body = test::columnMajor(rows, kFixed + channels);
        synth = std::make_unique<UnisonSynth>(&shared, static_cast<int>(rows.size()), body.data(), channels);
    }
    std::vector<float> render(int frames, bool* result = nullptr) { return test::renderMarked(*synth, frames, result); }
    UnisonVoice& voice(int v) { return synth->voices[static_cast<size_t>(v)]; }
};

HoldEnvelope envelope(int attack, int decay, float sustain, int hold, int release) {
    HoldEnvelope e;
    e.attackLength = attack;
    e.decayLength = decay;
    e.sustainLevel = sustain;
    e.holdLength = hold;
    e.releaseLength = release;
    e.start();
    return e;
}

} // namespace

TEST(HoldEnvelope, AttackDecayHoldThenAutomaticReleaseRamp) {
    HoldEnvelope e = envelope(2, 2, 0.5f, 1, 2);
    const std::vector<float> expected = {0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.5f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(e.next(), expected[i]) << "sample " << i;
        // The ramp runs release + 1 samples; finished only after its last one.
        EXPECT_EQ(e.isFinished(), i >= 8) << "sample " << i;
    }
}

TEST(HoldEnvelope, ZeroTimesAndManualControl) {
    // Attack and decay 0: already at sustain; hold 0: releases right after.
    HoldEnvelope e = envelope(0, 0, 0.25f, 0, 4);
    EXPECT_EQ(e.next(), 0.25f);
    EXPECT_TRUE(e.released);
    EXPECT_EQ(e.next(), 0.25f);
    EXPECT_EQ(e.next(), 0.1875f);

    // release() ramps from the last level; repeating it changes nothing.
    HoldEnvelope m = envelope(4, 0, 1.0f, 10, 2);
    m.next();
    m.next();
    m.next(); // 0.5
    m.release();
    EXPECT_EQ(m.next(), 0.5f);
    m.release();
    EXPECT_EQ(m.next(), 0.25f);

    // restartHold() goes back to the start of the sustain, never into attack or decay.
    HoldEnvelope h = envelope(2, 3, 0.5f, 10, 2);
    for (int i = 0; i < 9; ++i) h.next();
    h.restartHold();
    EXPECT_EQ(h.position, 5);
    HoldEnvelope early = envelope(2, 3, 0.5f, 10, 2);
    early.next();
    early.restartHold();
    EXPECT_EQ(early.position, 1);
    early.release();
    early.restartHold();
    EXPECT_EQ(early.position, 0);
}

TEST(HoldEnvelope, ZeroReleaseEndsAtOnceWithoutNaN) {
    HoldEnvelope e = envelope(0, 0, 0.8f, 0, 0);
    EXPECT_EQ(e.next(), 0.8f);
    EXPECT_EQ(e.next(), 0.0f);
    EXPECT_TRUE(e.isFinished());
}

TEST(UnisonShapes, TableValuesAndNoiseDraw) {
    RandomGenerator random;
    struct Case {
        int shape;
        double phase;
        double expected;
    };
    const Case cases[] = {
        {0, 0.3, 0.0},    {1, 0.25, std::sin(static_cast<double>(static_cast<float>(6.28 * 0.25)))},
        {2, 7.25, -0.25}, {2, 3.75, 0.25},
        {3, 5.3, 1.0},    {3, 5.7, -1.0},
        {5, 0.0, -1.0}, // triangle: period 2, low at even phases
        {5, 1.0, 1.0},    {5, 2.5, 0.0},
        {5, 3.5, 0.0},    {9, 0.5, 0.0}, // beyond the table: silent
    };
    for (const Case& c : cases)
        EXPECT_EQ(oscillatorShape(c.shape, c.phase, random), c.expected) << "shape " << c.shape << " at " << c.phase;
    EXPECT_EQ(random.state, 1u); // only noise draws
    EXPECT_EQ(oscillatorShape(4, 0.0, random), 41.0 / 16383.5 - 1.0);
}

TEST(UnisonSynthConstruction, NinetySixPhaseDrawsPerVoiceInCopyOrder) {
    Rig rig({patchRow({0, 0})}, 2);
    RandomGenerator reference;
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 32; ++k)
            for (int osc = 0; osc < 3; ++osc)
                ASSERT_EQ(rig.voice(v).phases[static_cast<size_t>(osc)][static_cast<size_t>(k)],
                          static_cast<double>(reference.unit()))
                    << "voice " << v << " copy " << k << " oscillator " << osc;
    EXPECT_EQ(rig.shared.random.state, reference.state);
    for (int v = 0; v < 4; ++v) EXPECT_TRUE(rig.voice(v).idle);
}

TEST(UnisonSynthConstruction, LoaderBuildsTheDeviceAfterTheSharedTables) {
    builder::DevicePlan device;
    device.kind = kind::UnisonSynth;
    device.lastRow = 100;
    device.channels = 1;
    device.rows = {patchRow({0x41})};
    auto engine = test::loadOrFail(builder::buildImage(test::singleDeviceSong(device, 1)));
    ASSERT_NE(engine, nullptr);
    auto* synth = dynamic_cast<UnisonSynth*>(engine->graph().devices[1].get());
    ASSERT_NE(synth, nullptr);
    SharedTables reference;
    reference.build();
    const float first = reference.random.unit();
    for (int i = 1; i < 2 * 96; ++i) reference.random.next();
    EXPECT_EQ(synth->voices[0].phases[0][0], static_cast<double>(first));
    EXPECT_EQ(engine->shared.random.state, reference.random.state);
}

TEST(UnisonSynthDispatch, AlternationAndLatchedNoteOff) {
    Rig rig({patchRow({0x41}), noteRow({0x45}), noteRow({255}), noteRow({0}), noteRow({0x48})}, 1);
    UnisonSynth& synth = *rig.synth;

    synth.onRow(); // first note goes to voice 1, voice 0 gets the note-off
    EXPECT_FALSE(rig.voice(1).idle);
    EXPECT_TRUE(rig.voice(0).idle);
    EXPECT_EQ(synth.alternation[0], 1);
    EXPECT_EQ(synth.latchedNotes[0], 0);
    EXPECT_EQ(rig.voice(1).increments[0], rig.voice(1).targetIncrement(0, 0x41));
    rig.render(100);

    synth.onRow(); // second note to voice 0, voice 1 released
    EXPECT_FALSE(rig.voice(0).idle);
    EXPECT_FALSE(rig.voice(0).amplitudeEnvelope.released);
    EXPECT_TRUE(rig.voice(1).amplitudeEnvelope.released);
    EXPECT_TRUE(rig.voice(1).filterEnvelope.released);
    EXPECT_EQ(synth.alternation[0], 0);
    rig.render(100);
    EXPECT_EQ(rig.voice(1).amplitudeEnvelope.position, 100);

    synth.onRow(); // 255 releases what sounds and stays latched
    EXPECT_TRUE(rig.voice(0).amplitudeEnvelope.released);
    EXPECT_EQ(synth.latchedNotes[0], 255);
    rig.render(100);
    synth.onRow(); // repeated note-off: the releases run on undisturbed
    EXPECT_EQ(rig.voice(0).amplitudeEnvelope.position, 100);
    EXPECT_EQ(rig.voice(1).amplitudeEnvelope.position, 200);

    // Once the 441-sample release has run out the voice goes idle at the next block.
    bool rendered = false;
    rig.render(400);
    EXPECT_FALSE(rig.voice(1).idle);
    rig.render(1, &rendered);
    EXPECT_TRUE(rendered); // the device renders whenever it has a channel
    EXPECT_TRUE(rig.voice(1).idle);
    float scratch[2] = {0.0f, 0.0f};
    EXPECT_FALSE(rig.voice(1).render(scratch, 1, 1.0f));

    synth.onRow(); // a following note starts normally on voice 1
    EXPECT_FALSE(rig.voice(1).idle);
    EXPECT_FALSE(rig.voice(1).amplitudeEnvelope.released);
    EXPECT_EQ(rig.voice(1).amplitudeEnvelope.position, 0);
    EXPECT_EQ(synth.alternation[0], 1);
}

TEST(UnisonSynthDispatch, LegatoGlidesOnTheCurrentVoice) {
    constexpr int kGlide = column::unison::unisonGlide;
    // A 441-sample attack tells a re-attack (position 0) from a legato note.
    // The oscillators stand an octave apart, so that each has its own step.
    Rig rig({with(patchRow({0x41}), {{14, 1}, {6, 140}, {9, 116}}), with(noteRow({0x4D}), {{kGlide, 2}}),
             noteRow({255}), noteRow({0x45}), noteRow({0x48})},
            1);
    UnisonSynth& synth = *rig.synth;
    UnisonVoice& voice = rig.voice(1);

    synth.onRow(); // without glide: voice 1, bit flips to 1
    rig.render(100);
    const std::array<float, 3> starts = voice.increments;
    const float start = starts[0];

    synth.onRow(); // glide on: voice 2i + t = voice 1 glides, no re-attack
    EXPECT_EQ(synth.alternation[0], 1);
    EXPECT_TRUE(rig.voice(0).idle);
    EXPECT_EQ(voice.glideCounter, 1020);
    // Every step comes from the target rounded to single precision. A GCC 12
    // -O3 build once used the unrounded targets of oscillators 1 and 2 here.
    for (int osc = 0; osc < 3; ++osc) {
        const size_t k = static_cast<size_t>(osc);
        const double target = static_cast<double>(voice.targetIncrement(osc, 0x4D));
        EXPECT_EQ(voice.glideSteps[k], (target - static_cast<double>(starts[k])) / 1020.0) << "oscillator " << osc + 1;
    }
    const float target = voice.targetIncrement(0, 0x4D);
    EXPECT_EQ(voice.amplitudeEnvelope.position, 100);
    EXPECT_FALSE(voice.amplitudeEnvelope.released);
    rig.render(600);
    rig.render(600);
    // Rounded steps, accumulated in single precision, with no final snap.
    float expected = start;
    for (int i = 0; i < 1020; ++i)
        expected = static_cast<float>(static_cast<double>(expected) +
                                      static_cast<double>(static_cast<float>(voice.glideSteps[0])));
    EXPECT_EQ(voice.glideCounter, 0);
    EXPECT_EQ(voice.increments[0], expected);
    EXPECT_NEAR(voice.increments[0], target, 1e-6);

    synth.onRow(); // 255: release
    rig.render(100);
    synth.onRow(); // note during the release: glides, heard only as the rest of the release
    EXPECT_TRUE(voice.amplitudeEnvelope.released);
    EXPECT_EQ(voice.amplitudeEnvelope.position, 100);
    EXPECT_EQ(voice.glideCounter, 1020);
    rig.render(400); // release over

    rig.render(1);
    EXPECT_TRUE(voice.idle);
    synth.onRow(); // after the envelope finished: a fresh start on the same voice
    EXPECT_FALSE(voice.amplitudeEnvelope.released);
    EXPECT_EQ(voice.amplitudeEnvelope.position, 0);
    EXPECT_EQ(voice.glideCounter, 0);
    EXPECT_EQ(voice.increments[0], voice.targetIncrement(0, 0x48));
    EXPECT_TRUE(rig.voice(0).idle);
}

TEST(UnisonSynthRender, UnisonCopiesAlternateSidesAndOddLastIsCentred) {
    // Three square copies, spread 0: copy 0 right, copy 1 left, copy 2 centre.
    Rig rig({with(patchRow({0x41}), {{0, 3}, {1, 3}, {28, 0}})}, 1);
    rig.synth->onRow();
    UnisonVoice& voice = rig.voice(1);
    voice.phases[0][0] = 0.1; // +1
    voice.phases[0][1] = 0.6; // -1
    voice.phases[0][2] = 0.1; // +1
    const std::vector<float> out = rig.render(1);
    const double scale = (254.0 / 255.0) * (254.0 / 255.0); // level and sustain
    EXPECT_NEAR(out[0], (-1.0 / 3.0 + 0.5 / 3.0) / 3.0 * scale, 1e-7);
    EXPECT_NEAR(out[1], (1.0 / 3.0 + 0.5 / 3.0) / 3.0 * scale, 1e-7);

    // Spread 1 (set on the voice: 255 is KEEP in a row) centres every copy.
    Rig centred({with(patchRow({0x41}), {{0, 3}, {1, 3}})}, 1);
    centred.synth->onRow();
    centred.voice(1).spread = 1.0f;
    centred.voice(1).phases[0][0] = 0.1;
    centred.voice(1).phases[0][1] = 0.6;
    const std::vector<float> both = centred.render(1);
    EXPECT_NE(both[0], 0.0f);
    EXPECT_EQ(both[0], both[1]);
}

TEST(UnisonSynthRender, PitchOfSawAndTriangle) {
    // Note 0x4A is 440 Hz in the table; the saw repeats every phase unit
    // (220 Hz), the triangle every two (110 Hz).
    struct Case {
        uint8_t shape;
        int cycles;
    };
    for (const Case& c : {Case{2, 220}, Case{5, 110}}) {
        Rig rig({with(patchRow({0x4A}), {{1, c.shape}})}, 1);
        rig.synth->onRow();
        const std::vector<float> out = rig.render(44100);
        int rising = 0;
        for (size_t i = 2; i < out.size(); i += 2) rising += out[i - 2] < 0.0f && out[i] >= 0.0f;
        EXPECT_NEAR(rising, c.cycles, 1) << "shape " << int{c.shape};
    }
}

TEST(UnisonSynthRender, ModulatedCutoffIsLimited) {
    struct Case {
        uint8_t base, envelopeDepth, lfoDepth;
        double cutoff;
    };
    for (const Case& c : {Case{254, 254, 254, 22000.0}, Case{0, 0, 0, 10.0}}) {
        Rig rig({with(patchRow({0x41}), {{11, 1}, {12, c.base}, {24, c.envelopeDepth}, {26, c.lfoDepth}})}, 1);
        rig.synth->onRow();
        rig.render(1);
        Biquad expected;
        expected.setCoefficients(1, c.cutoff, rig.voice(1).filterQ);
        const Biquad& left = rig.voice(1).left;
        EXPECT_EQ(left.b0, expected.b0) << c.cutoff;
        EXPECT_EQ(left.a1, expected.a1) << c.cutoff;
        EXPECT_EQ(left.a2, expected.a2) << c.cutoff;
    }
}

TEST(UnisonSynthRender, ClearsTheBufferAndReportsWhenItHasChannels) {
    Rig idle({patchRow({0})}, 1);
    idle.synth->onRow();
    bool rendered = false;
    for (float v : idle.render(64, &rendered)) EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(rendered);

    Rig none({patchRow({})}, 0);
    none.synth->onRow();
    none.render(64, &rendered);
    EXPECT_FALSE(rendered);
}

TEST(UnisonSynthRender, ValuesOutsideTheLimitsStayFinite) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint8_t>> changes;
        uint8_t note;
    };
    const Case cases[] = {
        {"unison count 0", {{0, 0}}, 0x41},
        {"unison count 200", {{0, 200}, {10, 254}}, 0x41},
        {"shape 9 and filter mode 9", {{1, 9}, {4, 9}, {11, 9}}, 0x41},
        {"release 0", {{17, 0}, {18, 0}, {22, 0}, {23, 0}}, 0x41},
        {"Q 0 with a low-pass", {{11, 1}, {13, 0}}, 0x41},
        {"pitch above the table", {{3, 254}}, 0xFE},
        {"pitch below the table", {{3, 0}}, 0x01},
    };
    for (const Case& c : cases) {
        Rig rig({with(patchRow({c.note}), c.changes), noteRow({255})}, 1);
        rig.synth->onRow();
        std::vector<float> out = rig.render(300);
        rig.synth->onRow();
        const std::vector<float> tail = rig.render(1000);
        out.insert(out.end(), tail.begin(), tail.end());
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << c.what;
    }
}

TEST(UnisonSynthRender, SilentVoiceOnlyMovesItsClocks) {
    // All three oscillators at level 0 (sine, noise, triangle by default),
    // an LFO on the cutoff and a glide under way. The same voice forced
    // through the whole computation (an infinite gain does that, spoiling
    // only its output) must end every block in the same state.
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint8_t>> changes;
    };
    const Case cases[] = {
        {"low-pass", {}},
        {"no filter", {{11, 0}}},
        {"no copies", {{0, 0}}},
        {"two noise shapes", {{4, 4}, {7, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, uint8_t>> changes = {{0, 5}, {1, 1},    {2, 0},  {4, 4},   {5, 0},   {7, 5},
                                                        {8, 0}, {10, 200}, {11, 1}, {12, 90}, {25, 60}, {26, 200}};
        changes.insert(changes.end(), c.changes.begin(), c.changes.end());
        Rig skipped({with(patchRow({0x41}), changes)}, 1);
        Rig computed({with(patchRow({0x41}), changes)}, 1);
        for (Rig* rig : {&skipped, &computed}) {
            rig->synth->onRow();
            rig->voice(1).glideCounter = 150;
            rig->voice(1).glideSteps = {1e-5, -2e-5, 3e-7};
        }
        std::vector<float> out(2 * 100, 0.0f);
        std::vector<float> spoilt(2 * 100, 0.0f);
        for (int block = 0; block < 3; ++block) {
            skipped.voice(1).render(out.data(), 100, 0.5f);
            computed.voice(1).render(spoilt.data(), 100, INFINITY);
            const UnisonVoice& a = skipped.voice(1);
            const UnisonVoice& b = computed.voice(1);
            EXPECT_EQ(a.lfoPhase, b.lfoPhase);
            EXPECT_EQ(a.phases, b.phases);
            EXPECT_EQ(a.increments, b.increments);
            EXPECT_EQ(a.glideCounter, b.glideCounter);
            EXPECT_EQ(a.amplitudeEnvelope.position, b.amplitudeEnvelope.position);
            EXPECT_EQ(a.amplitudeEnvelope.value, b.amplitudeEnvelope.value);
            EXPECT_EQ(a.filterEnvelope.position, b.filterEnvelope.position);
            EXPECT_EQ(a.filterEnvelope.released, b.filterEnvelope.released);
            EXPECT_EQ(skipped.shared.random.state, computed.shared.random.state);
        }
        for (float v : out) ASSERT_TRUE(v == 0.0f && !std::signbit(v)) << v;
    }
}

TEST(UnisonSynthRender, OscillatorAtLevelZeroAddsNothing) {
    // Oscillator 2 (a sine) at level 0 beside a saw and a noise: skipped in
    // one synth, evaluated in the other (phases past the skipping bound,
    // where the sine is still finite). The output is the same to the bit.
    const std::vector<std::pair<int, uint8_t>> changes = {{0, 3}, {4, 1}, {5, 0}, {7, 4}, {8, 90}, {11, 2}, {12, 120}};
    Rig skipped({with(patchRow({0x41}), changes)}, 1);
    Rig computed({with(patchRow({0x41}), changes)}, 1);
    skipped.synth->onRow();
    computed.synth->onRow();
    for (double& phase : computed.voice(1).phases[1]) phase = 3e30;
    const std::vector<float> a = skipped.render(500);
    const std::vector<float> b = computed.render(500);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a[401], 0.0f);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << "entry " << i;
}

TEST(UnisonSynthGolden, SmallSong) {
    builder::DevicePlan device;
    device.kind = kind::UnisonSynth;
    device.lastRow = 1000;
    device.channels = 2;
    // Three unison copies of saw, square an octave up and a little noise,
    // low-passed with envelope and LFO; later a legato triangle/sine part.
    const Row patch = {3,    2,   200, 128, 3,  100, 140, 4, 30, 128, // N, oscillators
                       128,  1,   160, 60, // detune, low-pass, cutoff, Q
                       2,    10,  180, 3,   20, // amplitude envelope
                       1,    20,  60,  5,   20, // filter envelope
                       200,  200, 140, 0,   80, // env depth, LFO, glide, spread
                       0x41, 0};
    device.rows = {
        patch,
        noteRow({0, 0x31}),
        noteRow({0x45, 0}),
        noteRow({0, 0}),
        noteRow({255, 0}),
        noteRow({0, 0x33}),
        noteRow({0x48, 0}),
        noteRow({0, 255}),
        with(noteRow({0x4A, 0}), {{0, 4}, {1, 5}, {4, 1}, {7, 0}, {11, 2}, {27, 3}, {28, 200}}),
        noteRow({0x43, 0}),
        with(noteRow({0x46, 0}), {{11, 6}}),
        noteRow({255, 0}),
    };
    const auto image = builder::buildImage(test::singleDeviceSong(device, 14));
    const std::vector<int16_t> pcm = test::renderPcm(image);
    ASSERT_EQ(pcm.size(), 2u * 14u * 4658u);
    int loud = 0;
    for (int16_t s : pcm) loud += std::abs(s) > 500;
    EXPECT_GT(loud, 1000);
    EXPECT_EQ(test::renderPcm(image), pcm); // same image, same bits
    EXPECT_EQ(test::hashPcm(pcm), "d3da03fed2702774");
}
