/*
 * Builds the row-major parameter table from a column-major image, and the note frequency table,
 * whose pitches come from math::powerF so they give the same bits on every platform.
 */
#include "synth/device.h"

#include "synth/scalar_math.h"

namespace velmora {

RowTable RowTable::fromColumnMajor(const uint8_t* body, int rows, int width) {
    RowTable table;
    table.rows = rows;
    table.width = width;
    table.cells.assign(static_cast<size_t>(rows) * static_cast<size_t>(width), 0);
    for (int c = 0; c < width; ++c) {
        for (int r = 0; r < rows; ++r) {
            // Byte (column c, row r) sits at c * rows + r in the image and moves to r * width + c.
            table.cells[static_cast<size_t>(r) * width + c] = body[static_cast<size_t>(c) * rows + r];
        }
    }
    return table;
}

NoteFrequencyTable buildNoteFrequencyTable() {
    NoteFrequencyTable table = {};
    for (int n = 0; n < 255; ++n) {
        // The high nibble steps 12 semitones and the low nibble one each, less one: n = 0x21 gives
        // e = 24, so 2^2 * 16.3516.
        const int e = 12 * (n >> 4) + (n & 15) - 1;
        const float x = static_cast<float>(static_cast<double>(e) / 12.0);
        const float p = math::powerF(2.0f, x);
        table[n] = static_cast<float>(static_cast<double>(p) * 16.3516);
    }
    return table;
}

} // namespace velmora
