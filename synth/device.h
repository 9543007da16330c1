#pragma once
// What every instrument and effect shares: the two operations, the row table
// with its cursor and KEEP latching, and the per-device note frequencies.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/device_kinds.h"
#include "format/units.h"

namespace velmora {

struct SharedTables;
struct EngineOptions;

// Two seconds.
constexpr int kMixBufferFrames = 2 * kSampleRate;

class Device {
public:
    virtual ~Device() = default;
    // Take the next parameter row; called once per song row, in device index order.
    virtual void onRow() = 0;
    // Produce or process one block of `frames` interleaved stereo frames in place.
    // True when the buffer holds output for the routes. The mix pass always
    // passes a gain of 1.0; the kinds that use it (the sampler, the poly
    // synth, the stutter's crush mode) apply it as their own description says.
    virtual bool render(float* buffer, int frames, float gain) = 0;
    // True when the next render may draw from the shared generator or the
    // noise pool. Such renders keep their order among themselves when devices
    // render in parallel, so every kind must answer: a wrong "no" changes the
    // song on more than one thread. Asked between rows, never during a render.
    virtual bool drawsWhileRendering() const = 0;
};

// What a constructor may reach besides its own block: the shared tables
// (generator, sine, noise, fades) and the engine's options (bank file lookup).
struct DeviceContext {
    SharedTables* shared = nullptr;
    const EngineOptions* options = nullptr;
};

// A device's parameter rows, stored row-major. The image holds them column-major.
struct RowTable {
    int rows = 0;
    int width = 0;
    std::vector<uint8_t> cells = {};

    // Copies body byte (column * rows + row) to (row, column).
    static RowTable fromColumnMajor(const uint8_t* body, int rows, int width);
    const uint8_t* row(int r) const { return cells.data() + static_cast<size_t>(r) * static_cast<size_t>(width); }
};

// Row table plus cursor: hands out each row once, then nothing.
struct RowCursor {
    RowTable table = {};
    int cursor = 0;

    const uint8_t* next() {
        if (cursor >= table.rows) return nullptr;
        return table.row(cursor++);
    }
};

// Latches `count` columns of `row` into `current` with the KEEP rule.
// Returns a bit per column that was latched (bit c for column c, c < 64).
inline uint64_t latchColumns(const uint8_t* row, uint8_t* current, int count) {
    uint64_t latched = 0;
    for (int c = 0; c < count; ++c) {
        if (row[c] != KEEP) {
            current[c] = row[c];
            latched |= uint64_t{1} << c;
        }
    }
    return latched;
}

// Entry n: frequency in Hz of note byte n (0..254).
using NoteFrequencyTable = std::array<float, 255>;
NoteFrequencyTable buildNoteFrequencyTable();

} // namespace velmora
