/*
 * Builds a fixed benchmark song plan: 17 unison synths, a poly synth, three samplers, a granular
 * instrument and four drum generators, each run through its own insert effects into buses, send
 * effects and finally device 0, the master. Graph appends device plans and wires routes between
 * the numbers it hands back, and the small helpers each make an effect plan with one parameter
 * row. The unison synths, poly synth and samplers take their notes from one Dice in the order
 * scaleSong builds them, so the song depends on that order. The bankOffset that scaleSong takes
 * comes from writeScaleBank, whose wave the granular instrument reads.
 */
#include "bench/scale_song.h"

#include <array>

#include "format/device_kinds.h"
#include "synth/device.h"

namespace velmora::bench {

namespace {

using builder::DevicePlan;
using builder::SongPlan;
using Row = std::vector<uint8_t>;

// Integer-only pattern dice, so the song is the same on every machine.
struct Dice {
    // The fixed seed makes every Dice produce the same sequence.
    uint32_t state = 12345;
    uint32_t next(uint32_t range) {
        // Linear congruential step; unsigned overflow wraps modulo 2^32, so the sequence is the
        // same on any platform.
        state = state * 1103515245u + 12345u;
        // Keeps 15 bits (16 to 30) of the state, giving 0 to 32767, then reduces to [0, range);
        // range must be at least 1.
        return ((state >> 16) & 0x7FFFu) % range;
    }
};

// Note byte from a scale step (A minor, octaves from `octave` up).
uint8_t scaleNote(int step, int octave) {
    // Semitone numbers with C as 1 and A as 10, so B (12) is the highest note of an octave.
    static constexpr std::array<int, 7> kMinor = {10, 12, 1, 3, 5, 6, 8}; // A B C D E F G
    // Steps C to G lie above A in the scale and so move up one octave. For example, step 2 at
    // octave 3 is C: o = 3 + 0 + 1 = 4, which gives the byte 65. Step 0 at octave 3 stays at
    // 16*3+10 = 58. step must not be negative.
    const int o = octave + step / 7 + (kMinor[static_cast<size_t>(step % 7)] < 10 ? 1 : 0);
    return static_cast<uint8_t>(16 * o + kMinor[static_cast<size_t>(step % 7)]);
}

struct Graph {
    SongPlan song;
    // The returned number is the device count after the push, one more than the plan's position in
    // song.devices; the stutter lookup in scaleSong undoes this with -1.
    int add(DevicePlan device) {
        song.devices.push_back(std::move(device));
        return static_cast<int>(song.devices.size());
    }
    void route(int source, int destination, uint8_t gain = 255) {
        // Device numbers are cut to one byte, so they must stay below 256; gain 255 is the
        // default.
        song.routes.push_back({static_cast<uint8_t>(source), static_cast<uint8_t>(destination), gain});
    }
    // Instrument through its insert effects; returns the chain's last device.
    int chain(int instrument, const std::vector<DevicePlan>& inserts) {
        // With no inserts the instrument itself is the chain's end. Each insert is fed from the
        // previous device at gain 230.
        int last = instrument;
        for (const DevicePlan& effect : inserts) {
            const int e = add(effect);
            route(last, e, 230);
            last = e;
        }
        return last;
    }
};

DevicePlan effect(uint8_t kind, Row row) {
    // The plan holds a single row, so the effect keeps these parameters unless its rows are
    // replaced, as the stutter's are.
    DevicePlan d;
    d.kind = kind;
    d.rows = {std::move(row)};
    return d;
}

DevicePlan filter(uint8_t mode, uint8_t cutoff, uint8_t resonance) {
    return effect(kind::StereoFilter, {mode, cutoff, resonance});
}
DevicePlan equaliser(uint8_t low, uint8_t mid, uint8_t high) {
    // Only the first three bytes come from the arguments; the other six are the same for every
    // equaliser.
    return effect(kind::ThreeBandEq, {low, mid, high, 40, 90, 110, 120, 190, 80});
}
DevicePlan folder(uint8_t drive) { return effect(kind::Wavefolder, {drive, 180, 120}); }
DevicePlan modulated(uint8_t rate, uint8_t mode) { return effect(kind::ModulatedDelay, {rate, 90, mode}); }
DevicePlan clipper(uint8_t drive) { return effect(kind::DriveClipper, {drive, 200}); }
DevicePlan compressor(uint8_t threshold) { return effect(kind::InstantCompressor, {threshold, 4, 40}); }
DevicePlan reverb(uint8_t wet, uint8_t feedback) { return effect(kind::Reverb, {200, wet, feedback, 60, 131}); }
DevicePlan chorus(uint8_t rate) { return effect(kind::MultiChorus, {200, 220, 51, 75, 40, rate, 207, 5}); }
DevicePlan stereoDelay(uint8_t left, uint8_t right) {
    return effect(kind::StereoDelay, {220, 220, 140, 140, left, right, 0, 0, 120, 130});
}

// Unison synth patches: count, shapes, filter mode, LFO and envelopes vary.
DevicePlan unisonSynth(int index, int32_t rowCount, Dice& dice) {
    // Indexed by index directly, so index must be 0 to 16, while the shapes repeat every 8
    // patches.
    static constexpr std::array<uint8_t, 17> kCounts = {8, 6, 4, 2, 1, 3, 5, 7, 8, 4, 2, 6, 8, 3, 5, 1, 7};
    static constexpr std::array<std::array<uint8_t, 3>, 8> kShapes = {{
        {2, 2, 1},
        {1, 5, 0},
        {3, 2, 4},
        {2, 1, 5},
        {5, 3, 1},
        {1, 1, 2},
        {2, 4, 3},
        {1, 0, 0},
    }};
    const auto& shapes = kShapes[static_cast<size_t>(index % 8)];
    const uint8_t count = kCounts[static_cast<size_t>(index)];
    const uint8_t mode = static_cast<uint8_t>(1 + index % 6);
    const uint8_t glide = (index == 4 || index == 13) ? 6 : 0;
    // For index up to 16 every computed byte stays below 256, for example 40 + 12*16 = 232. Byte
    // 29 is the note column, left empty in the patch.
    Row patch = {count,
                 shapes[0],
                 200,
                 128,
                 shapes[1],
                 static_cast<uint8_t>(shapes[1] == 4 ? 40 : 150),
                 static_cast<uint8_t>(index % 3 == 0 ? 140 : 128),
                 shapes[2],
                 120,
                 116,
                 static_cast<uint8_t>(60 + 10 * (index % 10)),
                 mode,
                 static_cast<uint8_t>(120 + 5 * index),
                 60,
                 2,
                 10,
                 180,
                 static_cast<uint8_t>(2 + index % 4),
                 20,
                 1,
                 20,
                 60,
                 5,
                 20,
                 static_cast<uint8_t>(140 + 3 * index),
                 static_cast<uint8_t>(40 + 10 * index),
                 150,
                 glide,
                 static_cast<uint8_t>(40 + 12 * index),
                 0};
    const int width = builder::rowWidth(kind::UnisonSynth, 1);
    DevicePlan d;
    d.kind = kind::UnisonSynth;
    d.channels = 1;
    // Sections: most parts enter after a few bars and some leave early.
    d.firstRow = static_cast<uint16_t>((index % 4) * 64);
    d.lastRow = static_cast<uint16_t>(rowCount - 1 - (index % 3) * 96);
    const int period = 2 << (index % 3); // a note every 2, 4 or 8 rows
    const int octave = 2 + index % 3;
    for (int32_t r = 0; r < rowCount; ++r) {
        Row row = builder::keepRow(width);
        row[29] = 0;
        // Row 0 becomes the patch. Row 0 is never a cutoff row (0 % 64 is not 32), and a note at
        // row 0 is written into the patch's byte 29.
        if (r == 0) row = patch;
        // The cutoff draw comes before the note draw of the same row, which fixes the order of the
        // dice sequence.
        if (r % 64 == 32) row[12] = static_cast<uint8_t>(100 + dice.next(120)); // cutoff moves
        // A note-off row has r % period equal to 1 and so never meets a note row. With period 4,
        // notes fall on 0, 4, 8 and so on, and note-offs on 5, 21, 37. Note-offs also fall before
        // firstRow, while notes do not.
        if (r >= d.firstRow && r % period == 0)
            row[29] = scaleNote(static_cast<int>(dice.next(10)), octave);
        else if (r % (4 * period) == period + 1)
            row[29] = kNoteOff;
        d.rows.push_back(std::move(row));
    }
    return d;
}

DevicePlan polySynth(int32_t rowCount, Dice& dice) {
    DevicePlan d;
    d.kind = kind::PolySynth;
    d.channels = 2;
    d.firstRow = 0;
    d.lastRow = static_cast<uint16_t>(rowCount - 1);
    const int width = builder::rowWidth(kind::PolySynth, 2);
    for (int32_t r = 0; r < rowCount; ++r) {
        Row row = builder::keepRow(width);
        // Bytes 13 and 14 are the two channels' note columns. They are cleared on every row, so
        // only the rows below carry notes.
        row[13] = 0;
        row[14] = 0;
        if (r == 0) row = {128, 193, 2, 32, 200, 10, 20, 1, 90, 60, 76, 180, 145, 0, 0};
        // Channel 0 plays every 8 rows at octave 3 and channel 1 plays 4 rows later an octave up;
        // there are no note-offs.
        if (r % 8 == 0) row[13] = scaleNote(static_cast<int>(dice.next(7)), 3);
        if (r % 8 == 4) row[14] = scaleNote(static_cast<int>(dice.next(7)), 4);
        d.rows.push_back(std::move(row));
    }
    return d;
}

// Integer test waves for the sampler slots.
std::vector<int16_t> toneWave(int count, int period) {
    std::vector<int16_t> s(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int phase = i % period;
        // tri rises from 0 to period/2 and falls back, so (tri*4 - period) runs from -period to
        // +period and the sample from -level to +level. With period 80 and i = 20 the sample is 0.
        const int tri = phase < period / 2 ? phase : period - phase;
        // The level decays linearly from 12000 toward 0 over the wave.
        const int level = 12000 * (count - i) / count;
        s[static_cast<size_t>(i)] = static_cast<int16_t>((tri * 4 - period) * level / period);
    }
    return s;
}
std::vector<int16_t> noiseWave(int count) {
    std::vector<int16_t> s(static_cast<size_t>(count));
    uint32_t state = 7;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const int level = 14000 * (count - i) / count;
        // The top 12 bits of the state (0 to 4095), centred on 2048, are scaled so each sample
        // lies within plus or minus level.
        s[static_cast<size_t>(i)] = static_cast<int16_t>((static_cast<int>(state >> 20) - 2048) * level / 2048);
    }
    return s;
}

DevicePlan sampler(int index, int channels, int32_t rowCount, Dice& dice) {
    DevicePlan d;
    d.kind = kind::Sampler;
    d.channels = static_cast<uint8_t>(channels);
    d.firstRow = 0;
    d.lastRow = static_cast<uint16_t>(rowCount - 1);
    // Slot 0 holds the tone and slot 1 the noise, both longer for higher indices. Index 0 has
    // 12000 tone frames with period 80, and index 2 has 20000 frames with period 120.
    d.prefix = builder::sampleSection({builder::gsmSampleEntry(0, toneWave(12000 + 4000 * index, 80 + 20 * index)),
                                       builder::gsmSampleEntry(1, noiseWave(5000 + 2000 * index))});
    const int width = builder::rowWidth(kind::Sampler, channels);
    for (int32_t r = 0; r < rowCount; ++r) {
        // Rows start zeroed rather than as keep rows, and each channel has 5 bytes.
        Row row(static_cast<size_t>(width), 0);
        for (int c = 0; c < channels; ++c) {
            // Steps alternate between 2 and 4 across index and channel. The two-channel sampler
            // (index 1) hits every 4 rows on channel 0 and every 2 rows on channel 1.
            const int step = 2 + 2 * ((index + c) % 2);
            if ((r + c) % step == 0) {
                row[static_cast<size_t>(5 * c)] = scaleNote(static_cast<int>(dice.next(7)), 3 + c);
                // The slot alternates between tone and noise on successive hits of a channel.
                row[static_cast<size_t>(5 * c + 1)] = static_cast<uint8_t>((r / step + c) % 2);
                row[static_cast<size_t>(5 * c + 2)] = static_cast<uint8_t>(150 + dice.next(100));
            }
        }
        d.rows.push_back(std::move(row));
    }
    return d;
}

DevicePlan grainInstrument(int32_t rowCount, uint32_t bankOffset) {
    DevicePlan d;
    d.kind = kind::GrainSampler;
    d.channels = 1;
    d.firstRow = 0;
    d.lastRow = static_cast<uint16_t>(rowCount - 1);
    // The header points at the bank wave through the bankOffset that writeScaleBank reported.
    d.prefix = builder::bankWaveHeader(1, 60, bankOffset, 1000, 15000);
    const int width = builder::rowWidth(kind::GrainSampler, 1);
    for (int32_t r = 0; r < rowCount; ++r) {
        Row row = builder::keepRow(width);
        row[17] = 0;
        if (r == 0) row = {2, 90, 40, 230, 80, 254, 128, 60, 60, 160, 50, 70, 40, 60, 200, 150, 100, 0};
        // A note every 32 rows, cycling through the first five scale steps at octave 4, is
        // released 24 rows later.
        if (r % 32 == 0) row[17] = scaleNote(static_cast<int>((r / 32) % 5), 4);
        if (r % 32 == 24) row[17] = kNoteOff;
        d.rows.push_back(std::move(row));
    }
    return d;
}

DevicePlan drums(int index, int32_t rowCount) {
    static const std::array<Row, 4> kSounds = {{
        {20, 5, 24, 200, 90, 120, 40, 70, 40, 160, 45, 200, 20, 200},
        {40, 20, 30, 0, 60, 128, 50, 128, 100, 0, 100, 0, 100, 0},
        {60, 20, 100, 0, 100, 0, 50, 128, 100, 0, 100, 0, 30, 220},
        {10, 3, 40, 180, 140, 100, 60, 30, 60, 120, 80, 160, 8, 240},
    }};
    DevicePlan d;
    d.kind = kind::DrumGenerator;
    d.firstRow = 0;
    d.lastRow = static_cast<uint16_t>(rowCount - 1);
    for (int32_t r = 0; r < rowCount; ++r) {
        Row row = builder::keepRow(17);
        if (r == 0) {
            // Row 0 holds one of the four sound rows in its first 14 bytes, chosen by index (0 to
            // 3).
            for (size_t c = 0; c < 14; ++c) row[c] = kSounds[static_cast<size_t>(index)][c];
        }
        // Bytes 14 to 16 are set only on the listed beats of each 16-row bar, differently for each
        // drum.
        const int beat = r % 16;
        if (index == 0 && (beat == 0 || beat == 8 || beat == 10)) row[14] = 230;
        if (index == 1 && (beat == 4 || beat == 12)) {
            row[15] = 200;
            row[16] = 120;
        }
        if (index == 2 && beat % 2 == 1) row[16] = static_cast<uint8_t>(beat % 4 == 1 ? 90 : 50);
        if (index == 3 && (beat == 6 || beat == 14)) {
            row[14] = 180;
            row[16] = 60;
        }
        d.rows.push_back(std::move(row));
    }
    return d;
}

} // namespace

bool writeScaleBank(const std::string& path, uint32_t* bankOffset) {
    // Writes a 40000-entry test wave and reports its offset through bankOffset for scaleSong.
    return builder::writeBankFile(path, builder::testBankWave(40000), bankOffset);
}

SongPlan scaleSong(int32_t rowCount, uint32_t bankOffset) {
    Graph g;
    g.song = builder::swingSkeleton(rowCount);
    Dice dice;

    // Instruments first, so the generator draws (construction phases) come in a fixed order.
    std::array<int, 17> synth = {};
    // Moving any dice-drawing constructor would change the notes of every instrument built after
    // it.
    for (int i = 0; i < 17; ++i) synth[static_cast<size_t>(i)] = g.add(unisonSynth(i, rowCount, dice));
    const int poly = g.add(polySynth(rowCount, dice));
    std::array<int, 3> samplers = {};
    // Only sampler 1 gets two channels.
    for (int i = 0; i < 3; ++i) samplers[static_cast<size_t>(i)] = g.add(sampler(i, i == 1 ? 2 : 1, rowCount, dice));
    const int grain = g.add(grainInstrument(rowCount, bankOffset));
    std::array<int, 4> drum = {};
    for (int i = 0; i < 4; ++i) drum[static_cast<size_t>(i)] = g.add(drums(i, rowCount));

    // Buses and send effects.
    const int mixCompressor = g.add(compressor(200));
    const int mixClipper = g.add(clipper(40));
    const int drumCompressor = g.add(compressor(160));
    const int drumEq = g.add(equaliser(220, 160, 200));
    std::array<int, 4> reverbs = {};
    for (int i = 0; i < 4; ++i)
        reverbs[static_cast<size_t>(i)] =
            g.add(reverb(static_cast<uint8_t>(17 + 30 * i), static_cast<uint8_t>(230 + 5 * i)));
    std::array<int, 3> preFilters = {};
    for (int i = 0; i < 3; ++i)
        preFilters[static_cast<size_t>(i)] = g.add(filter(2, static_cast<uint8_t>(20 + 10 * i), 40));
    std::array<int, 3> choruses = {};
    for (int i = 0; i < 3; ++i) choruses[static_cast<size_t>(i)] = g.add(chorus(static_cast<uint8_t>(17 + 8 * i)));
    std::array<int, 5> delays = {};
    for (int i = 0; i < 5; ++i)
        delays[static_cast<size_t>(i)] =
            g.add(stereoDelay(static_cast<uint8_t>(10 + 4 * i), static_cast<uint8_t>(17 + 3 * i)));

    // Insert chains of the synths and where they go.
    const std::array<std::vector<DevicePlan>, 17> inserts = {{
        {filter(1, 120, 60), equaliser(200, 180, 150)},
        {folder(80), filter(1, 90, 100)},
        {filter(2, 30, 80)},
        {equaliser(180, 200, 220), modulated(40, 1)},
        {filter(1, 140, 150), clipper(90)},
        {filter(3, 100, 120)},
        {equaliser(220, 150, 180)},
        {folder(120), filter(1, 160, 40)},
        {filter(1, 70, 200), modulated(60, 0)},
        {filter(4, 110, 90)},
        {equaliser(160, 200, 200), compressor(120)},
        {filter(1, 180, 30)},
        {filter(2, 50, 60), equaliser(200, 200, 120)},
        {modulated(30, 2)},
        {filter(1, 130, 110), folder(60)},
        {filter(1, 100, 80)},
        {equaliser(210, 170, 190)},
    }};
    // Where each synth's chain ends up, by synth index. It is either the mix compressor or a
    // pre-filter, chorus or delay that sends on to a reverb or delay.
    const std::array<int, 17> destination = {preFilters[0], mixCompressor, choruses[0],   mixCompressor, mixCompressor,
                                             choruses[0],   mixCompressor, preFilters[0], mixCompressor, choruses[1],
                                             mixCompressor, preFilters[1], delays[1],     delays[2],     mixCompressor,
                                             delays[3],     delays[4]};
    std::array<int, 17> ends = {};
    for (size_t i = 0; i < 17; ++i) {
        ends[i] = g.chain(synth[i], inserts[i]);
        g.route(ends[i], destination[i], 200);
    }
    const int polyEnd = g.chain(poly, {filter(1, 110, 70), folder(40), compressor(150)});
    g.route(polyEnd, choruses[2], 200);
    const int samplerEnds[3] = {g.chain(samplers[0], {filter(2, 60, 40)}),
                                g.chain(samplers[1], {equaliser(200, 220, 240)}), g.chain(samplers[2], {clipper(60)})};
    g.route(samplerEnds[0], mixCompressor, 220);
    g.route(samplerEnds[1], reverbs[3], 220);
    g.route(samplerEnds[2], mixCompressor, 220);
    const int grainEnd = g.chain(grain, {filter(1, 150, 90), modulated(20, 1)});
    g.route(grainEnd, preFilters[2], 220);
    const int drumEnds[4] = {
        g.chain(drum[0],
                {compressor(140), equaliser(230, 150, 160), effect(kind::Stutter, {2, 255, 3, 1, 255, 255, 255, 255})}),
        g.chain(drum[1], {clipper(70), filter(1, 200, 40)}),
        g.chain(drum[2], {compressor(100)}),
        g.chain(drum[3], {filter(3, 90, 100), equaliser(200, 210, 230)}),
    };
    for (int e : drumEnds) g.route(e, drumCompressor, 230);
    // The stutter changes its command every few bars.
    DevicePlan& stutter = g.song.devices[static_cast<size_t>(drumEnds[0] - 1)];
    static const std::array<Row, 4> kCommands = {{
        {2, 255, 3, 1, 255, 255, 255, 255},
        {0, 255, 255, 255, 255, 255, 255, 255},
        {3, 255, 255, 255, 6, 5, 255, 255},
        {4, 255, 255, 255, 255, 255, 127, 20},
    }};
    // Its single parameter row is replaced by a full song of rows: every 32 rows the next of the
    // four commands, with keep rows between.
    stutter.rows.clear();
    for (int32_t r = 0; r < rowCount; ++r)
        stutter.rows.push_back(r % 32 == 0 ? kCommands[static_cast<size_t>((r / 32) % 4)] : builder::keepRow(8));

    // Buses to the master.
    g.route(drumCompressor, drumEq);
    g.route(drumEq, mixCompressor, 230);
    g.route(mixCompressor, mixClipper);
    // Destination 0 is the master; the instrument paths come together through the mix compressor
    // and clipper.
    g.route(mixClipper, 0, 200);
    g.route(preFilters[0], reverbs[0]);
    g.route(preFilters[1], reverbs[1]);
    g.route(preFilters[2], reverbs[2]);
    g.route(choruses[0], reverbs[0], 180);
    g.route(choruses[1], delays[0], 180);
    g.route(choruses[2], reverbs[1], 180);
    for (int r : reverbs) g.route(r, 0, 150);
    for (int d : delays) g.route(d, 0, 150);
    // A few dry paths beside the sends.
    g.route(ends[9], 0, 120);
    g.route(ends[12], 0, 120);
    g.route(ends[13], 0, 120);
    g.route(grainEnd, 0, 100);
    return g.song;
}

} // namespace velmora::bench
