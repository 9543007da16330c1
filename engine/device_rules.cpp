/*
 * Replays a device's row table row by row, latching fixed columns and tracking each channel's last
 * note. After each row it runs a kind-specific check on the latched values. The first failure is
 * passed to the reporter with its row, column and byte offset in the table, and replay then stops.
 * Instruments are only checked once they have played a note, so values latched before that are not
 * judged.
 */
#include "engine/device_rules.h"

#include <array>
#include <vector>

#include "engine/device_kinds.h"
#include "synth/device.h"

namespace velmora {

namespace {

// A device's parameters as its rows latch them.
struct ReplayState {
    std::array<uint8_t, 64> current = {};      // current value of every fixed column
    std::array<uint8_t, 64> row = {};          // this row's raw bytes (fixed and note columns)
    // Set on any note byte other than 0 and kNoteOff and never cleared, so a note-off leaves the
    // earlier note still checked.
    std::array<int, kMaxChannels> lastNote = {}; // last note-on per channel, 0 for none
};

using Fail = std::function<void(int column, std::string message)>;
using KindCheck = void (*)(const ReplayState& state, int fixedColumns, int channels, const Fail& fail);

// A failing value gives a message such as "compRatio is 0, must be at least 1".
void atLeast(const ReplayState& s, int column, int minimum, const char* name, const Fail& fail) {
    if (s.current[static_cast<size_t>(column)] < minimum)
        fail(column, std::string(name) + " is " + std::to_string(s.current[static_cast<size_t>(column)]) +
                         ", must be at least " + std::to_string(minimum));
}

void atMost(const ReplayState& s, int column, int maximum, const char* name, const Fail& fail) {
    if (s.current[static_cast<size_t>(column)] > maximum)
        fail(column, std::string(name) + " is " + std::to_string(s.current[static_cast<size_t>(column)]) +
                         ", must be at most " + std::to_string(maximum));
}

// A byte counts as a hit only when it is neither 0 nor KEEP.
bool hit(const ReplayState& s, int column) {
    const uint8_t b = s.row[static_cast<size_t>(column)];
    return b != 0 && b != KEEP;
}

void checkDrum(const ReplayState& s, int, int, const Fail& fail) {
    // Time bytes are taken when a layer is hit: they must be set by then.
    if (hit(s, 14)) {
        atLeast(s, 2, 1, "toneSweepTime", fail);
        atLeast(s, 4, 1, "toneDecayTime", fail);
    }
    if (hit(s, 15)) {
        atLeast(s, 8, 1, "bodySweepTime", fail);
        atLeast(s, 10, 1, "bodyDecayTime", fail);
    }
    if (hit(s, 16)) atLeast(s, 12, 1, "noiseDecayTime", fail);
}

// Six filter modes, 0 to 5, are allowed.
void checkStereoFilter(const ReplayState& s, int, int, const Fail& fail) { atMost(s, 0, 5, "filterMode", fail); }

void checkStereoDelay(const ReplayState& s, int, int, const Fail& fail) {
    atLeast(s, 4, 1, "delayLeft", fail);
    atLeast(s, 5, 1, "delayRight", fail);
}

void checkCompressor(const ReplayState& s, int, int, const Fail& fail) { atLeast(s, 1, 1, "compRatio", fail); }

void checkWavefolder(const ReplayState& s, int, int, const Fail& fail) { atLeast(s, 1, 1, "foldThreshold", fail); }

void checkPolySynth(const ReplayState& s, int, int, const Fail& fail) { atMost(s, 7, 5, "synthFilterMode", fail); }

void checkStutter(const ReplayState& s, int, int, const Fail& fail) {
    // Each mode divides by its own column.
    switch (s.current[0]) {
    case 1: atLeast(s, 1, 1, "gate half-period", fail); break;
    case 2: atLeast(s, 2, 1, "repeat length", fail); break;
    case 3:
        atLeast(s, 5, 1, "crush hold", fail);
        atMost(s, 4, 30, "crush step exponent", fail);
        break;
    case 4: atLeast(s, 7, 1, "stretch segment", fail); break;
    default: break;
    }
}

void checkUnisonSynth(const ReplayState& s, int fixedColumns, int channels, const Fail& fail) {
    const uint8_t count = s.current[0];
    if (count < 1 || count > 32) fail(0, "unison count is " + std::to_string(count) + ", must be 1..32");
    for (int column : {1, 4, 7}) atMost(s, column, 5, "oscillator shape", fail);
    atMost(s, 11, 6, "filter mode", fail);
    atLeast(s, 18, 1, "amplitude release", fail);
    atLeast(s, 23, 1, "filter release", fail);
    // Filter Q is only required to be nonzero while a filter mode is set.
    if (s.current[11] != 0) atLeast(s, 13, 1, "filter Q with a filter mode set", fail);
    for (int c = 0; c < channels; ++c) {
        const int n = s.lastNote[static_cast<size_t>(c)];
        if (n == 0) continue;
        for (int osc = 0; osc < 3; ++osc) {
            const int transpose = static_cast<int>(s.current[static_cast<size_t>(3 + 3 * osc)]) - 128;
            // The note byte splits into high nibble × 12 plus low nibble. For example, 0x45 gives
            // 53, and a transpose byte of 0 (-128) would take it to -75 and fail. The failure is
            // filed under that channel's note column.
            const int x = 12 * (n >> 4) + (n & 15) + transpose;
            if (x < 0 || x > 191)
                fail(fixedColumns + c, "note " + std::to_string(n) + " with oscillator " + std::to_string(osc + 1) +
                                           " transpose " + std::to_string(transpose) + " leaves the note table");
        }
    }
}

void checkChorus(const ReplayState& s, int, int, const Fail& fail) {
    atMost(s, 7, 6, "chorusVoices", fail);
    const int voices = s.current[7];
    // Every voice's base delay must stay non-negative: delay / 255 >= (V - 1) / 100.
    if (voices > 0 && static_cast<int>(s.current[2]) * 100 < (voices - 1) * 255)
        fail(2, "chorusDelay " + std::to_string(s.current[2]) + " is too short for " + std::to_string(voices) +
                    " voices (needs at least " + std::to_string(((voices - 1) * 255 + 99) / 100) + ")");
}

KindCheck checkFor(uint8_t k) {
    switch (k) {
    case kind::DrumGenerator: return checkDrum;
    case kind::StereoFilter: return checkStereoFilter;
    case kind::StereoDelay: return checkStereoDelay;
    case kind::InstantCompressor: return checkCompressor;
    case kind::Wavefolder: return checkWavefolder;
    case kind::PolySynth: return checkPolySynth;
    case kind::Stutter: return checkStutter;
    case kind::UnisonSynth: return checkUnisonSynth;
    case kind::MultiChorus: return checkChorus;
    default: return nullptr;
    }
}

// Instruments are checked from their first note on (the drum generator at
// every hit); effects from their first row.
bool checkedFromFirstRow(uint8_t k) {
    // The drum generator is excluded here but forced into use on every row below, so it is checked
    // at every row, and its hit tests decide what is judged.
    return !(k == kind::PolySynth || k == kind::UnisonSynth || k == kind::DrumGenerator);
}

} // namespace

void checkDeviceRows(int /*device*/, uint8_t k, int rows, int channels, const uint8_t* table, size_t tableOffset,
                     const RowViolationReporter& report) {
    const KindCheck check = checkFor(k);
    // Kinds without a check, and tables with no rows, are not examined.
    if (!check || rows == 0) return;
    const KindShape shape = kindShape(k);
    const int width = shape.rowWidth(channels);
    const int fixed = shape.fixedColumns;
    ReplayState state;
    // Columns 1 and 2 start at 1, as in Stutter::current_. Column 0 starts at 255, the no-command
    // value, so replay begins with no mode checked.
    if (k == kind::Stutter) {
        state.current[0] = 255;
        state.current[1] = 1;
        state.current[2] = 1;
    }
    bool inUse = checkedFromFirstRow(k);
    bool reported = false;
    for (int r = 0; r < rows && !reported; ++r) {
        // Columns are stored column-major, so with 10 rows, column 2 of row 3 is byte 23. Columns
        // past 64 are not read.
        for (int c = 0; c < width && c < 64; ++c) state.row[static_cast<size_t>(c)] = table[static_cast<size_t>(c) * rows + r];
        for (int c = 0; c < fixed; ++c)
            if (state.row[static_cast<size_t>(c)] != KEEP) state.current[static_cast<size_t>(c)] = state.row[static_cast<size_t>(c)];
        // Notes are only tracked for kinds with exactly one column per channel, so the drum's
        // three layer columns never set lastNote.
        for (int c = 0; c < channels && fixed + c < 64 && shape.columnsPerChannel == 1; ++c) {
            const uint8_t n = state.row[static_cast<size_t>(fixed + c)];
            if (n != 0 && n != kNoteOff) {
                state.lastNote[static_cast<size_t>(c)] = n;
                inUse = true;
            }
        }
        if (k == kind::DrumGenerator) inUse = true;
        if (!inUse) continue;
        // The check runs on the whole latched state after every row in use. A bad value therefore
        // fails at the first row where it is both latched and in use.
        check(state, fixed, channels, [&](int column, std::string message) {
            if (reported) return; // one finding per device is enough to refuse the song
            reported = true;
            // The offset points at the offending byte: tableOffset + column × rows + row.
            report(r, column, tableOffset + static_cast<size_t>(column) * rows + static_cast<size_t>(r),
                   std::move(message));
        });
    }
}

} // namespace velmora
