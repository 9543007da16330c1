/*
 * Builds random song plans that the engine must accept, all driven by one seeded Dice. SongDice
 * draws the row count, the tempo lanes, the devices and the routing graph in a fixed order, so the
 * order of the draws matters as much as the seed. Each device's rows are built column by column. A
 * `current` vector mirrors the values the device will have latched, which lets later rules (kind
 * limits, chorus delay, unison pitches) correct a row against what the device will actually read.
 * limitedColumns supplies the ranges for each kind, and basePitch and noteOfPitch convert between
 * note bytes and pitches.
 */
#include "tests/support/random_song.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <random>

#include "format/device_kinds.h"
#include "synth/device.h"

namespace velmora::test {

namespace {

using builder::DevicePlan;
using builder::SongPlan;

// Every draw goes through this one engine, so inserting or reordering a call changes every value
// drawn after it.
class Dice {
public:
    explicit Dice(uint32_t seed) : engine_(seed) {}
    // Both bounds are inclusive, and low must not exceed high.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
    // True with probability percent/100, since between(0, 99) has 100 equally likely outcomes.
    bool chance(int percent) { return between(0, 99) < percent; }
    uint8_t byte() { return static_cast<uint8_t>(between(0, 255)); }
    std::mt19937& engine() { return engine_; }

private:
    std::mt19937 engine_;
};

// An inclusive value range for one column index of a row.
struct Range {
    int column;
    int low;
    int high;
};

// Fixed columns the device reads within a range (from the kind table, 255 left
// to KEEP), narrowed where a wide value would only make the render slow.
std::vector<Range> limitedColumns(uint8_t k) {
    const KindInfo& info = kindInfo(k);
    std::vector<Range> ranges;
    for (int c = 0; c < info.fixedColumns; ++c) {
        const ColumnInfo& column = info.fixed[c];
        // Only columns whose table range is narrower than a full byte get a Range. The top is
        // clamped to 254, so the generator never writes 255, which rows use as KEEP.
        if (column.lowest > 0 || column.highest < 255)
            ranges.push_back({c, column.lowest, std::min<int>(column.highest, 254)});
    }
    // For the unison synth the voice count is capped at 8, and the envelope, hold and glide
    // columns get short ranges. The two release columns start at 1 rather than 0.
    if (k == kind::UnisonSynth) {
        using namespace column::unison;
        for (Range& range : ranges)
            if (range.column == unisonCount) range.high = 8;
        for (int c :
             {unisonAttack, unisonDecay, unisonRelease, unisonFilterAttack, unisonFilterDecay, unisonFilterRelease})
            ranges.push_back({c, c == unisonRelease || c == unisonFilterRelease ? 1 : 0, 20});
        ranges.push_back({unisonHold, 0, 3});
        ranges.push_back({unisonFilterHold, 0, 3});
        ranges.push_back({unisonGlide, 0, 8});
    }
    // The stutter command byte is drawn from 0..6.
    if (k == kind::Stutter) ranges.push_back({column::stutter::stutterCommand, 0, 6});
    return ranges;
}

// The count of leading columns that device() fills with random bytes and latches into `current`.
int fixedColumns(uint8_t k) { return kindInfo(k).latchedColumns(); }

// Base pitch of a note byte: octave x 12 + semitone.
int basePitch(uint8_t note) { return 12 * (note >> 4) + (note & 15); }

// A note byte (1..254) of base pitch `pitch` (1..191).
uint8_t noteOfPitch(int pitch) {
    // Semitones run 1..12 in a note byte, so an exact multiple of 12 moves down one octave. Pitch
    // 24 gives octave 1, semitone 12, byte 0x1C, and basePitch(0x1C) is 24 again. Pitch 191 gives
    // 0xFB.
    int octave = pitch / 12;
    int semitone = pitch % 12;
    if (semitone == 0) {
        octave -= 1;
        semitone = 12;
    }
    return static_cast<uint8_t>((octave << 4) | semitone);
}

// seed_ picks device 1's kind, dice_ drives every other choice, and bank_ gives the wave location
// for GrainSampler headers.
class SongDice {
public:
    SongDice(uint32_t seed, const RandomSongBank& bank) : dice_(seed), seed_(seed), bank_(bank) {}

    SongPlan song() {
        SongPlan song;
        song.rowCount = dice_.between(1, 14);
        tempo(song);
        const int devices = dice_.between(1, 9);
        for (int i = 0; i < devices; ++i) {
            const KindInfo* const* kinds = constructedKinds();
            // Device 1's kind steps through the constructed kinds as the seed increases,
            // independent of the dice. Later devices are drawn at random.
            const uint8_t k = i == 0 ? kinds[seed_ % kConstructedKindCount]->kind
                                     : kinds[dice_.between(0, kConstructedKindCount - 1)]->kind;
            song.devices.push_back(device(k, song.rowCount));
        }
        graph(song);
        return song;
    }

private:
    void tempo(SongPlan& song) {
        song.bpm = static_cast<uint8_t>(dice_.between(100, 250));
        song.rowsPerBeat = static_cast<uint8_t>(dice_.between(4, 8));
        // A row-length figure for the starting tempo; later lane rows are capped at twice it. At
        // 100 bpm and 4 rows per beat it is 2646000 / 400 = 6615.
        const int first = 2646000 / (song.bpm * song.rowsPerBeat);
        const int laneRows = dice_.between(0, song.rowCount + 2);
        int bpm = song.bpm, rowsPerBeat = song.rowsPerBeat;
        for (int r = 0; r < laneRows; ++r) {
            uint8_t tempoByte = KEEP, beatByte = KEEP;
            if (dice_.chance(40)) tempoByte = static_cast<uint8_t>(dice_.between(60, 254));
            if (dice_.chance(20)) beatByte = static_cast<uint8_t>(dice_.between(2, 12));
            // The check uses the values the lane would hold after this row, with KEEP carried
            // over. With first 6615, moving to 60 bpm at 2 rows per beat gives 22050, above 13230,
            // so both bytes revert to KEEP and the running values stay.
            const int nextBpm = tempoByte == KEEP ? bpm : tempoByte;
            const int nextBeat = beatByte == KEEP ? rowsPerBeat : beatByte;
            // Rows may shorten freely but never grow past twice the first row.
            if (2646000 / (nextBpm * nextBeat) > 2 * first) tempoByte = beatByte = KEEP;
            if (tempoByte != KEEP) bpm = tempoByte;
            if (beatByte != KEEP) rowsPerBeat = beatByte;
            song.tempoLane.push_back(tempoByte);
            song.rowsPerBeatLane.push_back(beatByte);
            // Volume changes are unrestricted: one lane row in five gets a value from 0..254, the
            // rest KEEP.
            song.volumeLane.push_back(dice_.chance(20) ? static_cast<uint8_t>(dice_.between(0, 254)) : KEEP);
        }
    }

    DevicePlan device(uint8_t k, int rowCount) {
        DevicePlan d;
        d.kind = k;
        // firstRow and lastRow are drawn independently, so either may lie past the last row, and
        // lastRow may come before firstRow.
        d.firstRow = static_cast<uint16_t>(dice_.between(0, rowCount + 1));
        d.lastRow = static_cast<uint16_t>(dice_.between(0, rowCount + 2));
        const KindInfo& shape = kindInfo(k);
        // Instruments mostly get 1..3 channels, and one time in ten 0..10. Other kinds get any
        // byte.
        const bool instrument = shape.columnsPerChannel > 0 && shape.readsChannels;
        d.channels = instrument ? static_cast<uint8_t>(dice_.chance(10) ? dice_.between(0, 10) : dice_.between(1, 3))
                                : dice_.byte();
        const int width = builder::rowWidth(k, d.channels);
        const int fixed = fixedColumns(k);
        const std::vector<Range> limits = limitedColumns(k);
        // Holds each fixed column's value after KEEP latching, starting from zero.
        std::vector<uint8_t> current(static_cast<size_t>(width), 0);
        // A device without rows keeps its zero values, below some kinds' limits.
        const int rows = dice_.between(limits.empty() ? 0 : 1, rowCount + 3);
        for (int r = 0; r < rows; ++r) {
            std::vector<uint8_t> row(static_cast<size_t>(width), KEEP);
            for (int c = 0; c < fixed; ++c)
                if (r == 0 || dice_.chance(25)) row[static_cast<size_t>(c)] = dice_.byte();
            // Limited columns: set on the first row, afterwards a value in range or KEEP.
            for (const Range& limit : limits) {
                uint8_t& b = row[static_cast<size_t>(limit.column)];
                // A later row gets an in-range value only where the fixed pass wrote a byte. A
                // KEEP, including a drawn 255, stays, so the latch keeps the earlier in-range
                // value.
                if (r == 0 || b != KEEP) b = static_cast<uint8_t>(dice_.between(limit.low, limit.high));
            }
            // Columns 14..16 are redrawn on every row, 40% of the time a value from 0..254,
            // otherwise KEEP. This overrides whatever the earlier passes wrote there.
            if (k == kind::DrumGenerator)
                for (int hit = 14; hit < 17; ++hit)
                    row[static_cast<size_t>(hit)] =
                        dice_.chance(40) ? static_cast<uint8_t>(dice_.between(0, 254)) : KEEP;
            // Latching must follow the limit and drum passes and come before keepChorusDelay and
            // notes, since both read `current` as the device will see it.
            for (int c = 0; c < fixed; ++c)
                if (row[static_cast<size_t>(c)] != KEEP) current[static_cast<size_t>(c)] = row[static_cast<size_t>(c)];
            if (k == kind::MultiChorus) keepChorusDelay(row, current);
            notes(k, fixed, d.channels, row, current);
            d.rows.push_back(row);
        }
        if (k == kind::Sampler) d.prefix = samples();
        if (k == kind::GrainSampler) d.prefix = bankHeader();
        return d;
    }

    // Every chorus voice's base delay stays non-negative: delay / 255 >= (voices - 1) / 100.
    void keepChorusDelay(std::vector<uint8_t>& row, std::vector<uint8_t>& current) {
        const int voices = current[7];
        // needed is the ceiling of (voices - 1) x 255 / 100. With 5 voices it is (1020 + 99) / 100
        // = 11, and 11 / 255 ≈ 0.043 is at least 4 / 100.
        const int needed = voices > 0 ? ((voices - 1) * 255 + 99) / 100 : 0;
        if (current[2] >= needed) return;
        // Writing both the row and `current` keeps the latched value that later rows inherit
        // consistent.
        row[2] = current[2] = static_cast<uint8_t>(dice_.between(needed, 254));
    }

    void notes(uint8_t k, int fixed, int channels, std::vector<uint8_t>& row, std::vector<uint8_t>& current) {
        // Sampler rows carry a 5-byte record per channel, starting at column 0. The first byte is
        // 0 half the time, kNoteOff 7.5% of the time, and otherwise 1..254. Then come a value from
        // 0..11, any byte, 0 (70%) or else 9 or 237, and a value from 0..40.
        if (k == kind::Sampler) {
            for (int c = 0; c < channels; ++c) {
                uint8_t* record = &row[static_cast<size_t>(5 * c)];
                record[0] = dice_.chance(50)   ? 0
                            : dice_.chance(15) ? kNoteOff
                                               : static_cast<uint8_t>(dice_.between(1, 254));
                record[1] = static_cast<uint8_t>(dice_.between(0, 11));
                record[2] = dice_.byte();
                record[3] = dice_.chance(70) ? 0 : dice_.chance(50) ? 9 : 237;
                record[4] = static_cast<uint8_t>(dice_.between(0, 40));
            }
            return;
        }
        // Other note kinds get one note byte per channel after the fixed columns: 0 half the time,
        // kNoteOff 10% of the time, and otherwise a note from 1..254.
        if (k != kind::PolySynth && k != kind::UnisonSynth && k != kind::GrainSampler) return;
        for (int c = 0; c < channels; ++c) {
            uint8_t& note = row[static_cast<size_t>(fixed + c)];
            note = dice_.chance(50) ? 0 : dice_.chance(20) ? kNoteOff : static_cast<uint8_t>(dice_.between(1, 254));
        }
        if (k == kind::UnisonSynth) unisonPitches(fixed, channels, row, current);
    }

    // The unison synth takes a note's pitch at the note-on, with that row's
    // transposes: pick notes that fit them. Between note-ons the transposes
    // go anywhere.
    void unisonPitches(int fixed, int channels, std::vector<uint8_t>& row, std::vector<uint8_t>& current) {
        bool noteOn = false;
        for (int c = 0; c < channels; ++c) {
            const uint8_t n = row[static_cast<size_t>(fixed + c)];
            noteOn = noteOn || (n != 0 && n != kNoteOff);
        }
        // Transposes are corrected only on rows with a note-on; otherwise they stay as drawn.
        if (!noteOn) return;
        auto transposeRange = [&](int& lowest, int& highest) {
            lowest = 255;
            highest = -255;
            for (int column : {3, 6, 9}) {
                // Columns 3, 6 and 9 are read as byte minus 128. The lowest and highest of the
                // three bound every playable pitch.
                const int t = static_cast<int>(current[static_cast<size_t>(column)]) - 128;
                lowest = std::min(lowest, t);
                highest = std::max(highest, t);
            }
        };
        // Base pitches up to 180 keep the note byte's octave nibble below 15.
        int lowest = 0, highest = 0;
        transposeRange(lowest, highest);
        // Allowed base pitches run from max(1, -lowest) to min(191 - highest, 180). When that
        // range is empty, all three transposes are redrawn within ±30, which leaves at least
        // 30..161.
        if (std::max(1, -lowest) > std::min(191 - highest, 180)) {
            for (int column : {3, 6, 9})
                row[static_cast<size_t>(column)] = current[static_cast<size_t>(column)] =
                    static_cast<uint8_t>(128 + dice_.between(-30, 30));
            transposeRange(lowest, highest);
        }
        for (int c = 0; c < channels; ++c) {
            uint8_t& n = row[static_cast<size_t>(fixed + c)];
            if (n == 0 || n == kNoteOff) continue;
            const int pitch = basePitch(n);
            // Example: transposes of -40, 0 and +20 allow 40..171. A note of base pitch 30 (30 -
            // 40 < 0) is replaced by one drawn from that range, and notes already inside it are
            // kept.
            if (pitch + lowest < 0 || pitch + highest > 191)
                n = noteOfPitch(dice_.between(std::max(1, -lowest), std::min(191 - highest, 180)));
        }
    }

    std::vector<uint8_t> samples() {
        std::vector<std::vector<uint8_t>> entries;
        std::vector<int> slots(10);
        // The shuffled slots 0..9 give each of up to three entries a distinct slot number.
        std::iota(slots.begin(), slots.end(), 0);
        std::shuffle(slots.begin(), slots.end(), dice_.engine());
        const int count = dice_.between(0, 3);
        for (int e = 0; e < count; ++e) {
            std::vector<int16_t> pcm(static_cast<size_t>(dice_.between(1, 900)));
            for (size_t i = 0; i < pcm.size(); ++i)
                pcm[i] = static_cast<int16_t>(dice_.between(-12000, 12000) / (1 + static_cast<int>(i % 7)));
            entries.push_back(builder::gsmSampleEntry(static_cast<uint8_t>(slots[static_cast<size_t>(e)]), pcm));
        }
        return builder::sampleSection(entries);
    }

    std::vector<uint8_t> bankHeader() {
        // Taking at least 4 keeps between(1, count - 2) a valid range even for a short wave.
        // loopStart never exceeds loopEnd.
        const uint32_t count = std::max<uint32_t>(bank_.sampleCount, 4);
        const uint32_t loopEnd = static_cast<uint32_t>(dice_.between(1, static_cast<int>(count - 2)));
        const uint32_t loopStart = static_cast<uint32_t>(dice_.between(0, static_cast<int>(loopEnd)));
        return builder::bankWaveHeader(static_cast<uint8_t>(dice_.between(0, 7)),
                                       static_cast<int8_t>(dice_.between(-128, 127)), bank_.bankOffset, loopStart,
                                       loopEnd);
    }

    void graph(SongPlan& song) {
        // n counts node 0, the master bus, plus the devices 1..n-1.
        const int n = static_cast<int>(song.devices.size()) + 1;
        const int routes = dice_.between(1, 2 * n);
        for (int r = 0; r < routes; ++r) {
            builder::RoutePlan route;
            // Mostly into the master bus or a later device; sometimes anywhere.
            route.source = static_cast<uint8_t>(dice_.chance(5) ? 0 : dice_.between(1, n - 1));
            route.destination = static_cast<uint8_t>(dice_.chance(40) ? 0 : dice_.between(0, n - 1));
            route.gain = dice_.byte();
            song.routes.push_back(route);
        }
        // Half the songs get an explicit render order: every device once in shuffled order, then
        // node 0 last.
        if (dice_.chance(50)) {
            std::vector<uint8_t> order(static_cast<size_t>(n - 1));
            std::iota(order.begin(), order.end(), 1);
            std::shuffle(order.begin(), order.end(), dice_.engine());
            order.push_back(0);
            song.renderOrder = order;
        }
    }

    Dice dice_;
    uint32_t seed_ = 0;
    RandomSongBank bank_ = {};
};

} // namespace

// A fresh SongDice per call means the plan depends only on seed and bank.
SongPlan randomValidSong(uint32_t seed, const RandomSongBank& bank) { return SongDice(seed, bank).song(); }

} // namespace velmora::test
