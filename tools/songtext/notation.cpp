/*
 * Converts between note bytes and tracker note names, and between a sampler's format descriptor
 * and its eight numeric fields. A note byte holds the octave in its high nibble and the semitone,
 * 1..12, in its low nibble. Descriptor fields are packed in order using the widths in
 * kFormatFieldBytes.
 */
#include "tools/songtext/notation.h"

#include <algorithm>

#include "format/byte_io.h"

namespace velmora::songtext {

namespace {
const char* const kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
} // namespace

std::string noteName(uint8_t note) {
    const int octave = note >> 4;
    const int semitone = note & 15;
    // Example: 0x45 is octave 4, semitone 5, giving "E-4". The byte 255, semitones 0 and 13..15,
    // and octaves above 9 all give an empty name.
    if (note == 255 || octave > 9 || semitone < 1 || semitone > 12) return {};
    return kNoteNames[semitone - 1] + std::to_string(octave);
}

bool parseNoteName(const std::string& text, uint8_t* note) {
    if (text.size() != 3 || text[2] < '0' || text[2] > '9') return false;
    for (int s = 0; s < 12; ++s) {
        if (text.compare(0, 2, kNoteNames[s]) == 0) {
            *note = static_cast<uint8_t>((text[2] - '0') * 16 + s + 1);
            return true;
        }
    }
    return false;
}

Descriptor descriptorBytes(const FormatFields& fields) {
    ByteWriter out;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Two-byte fields are cut to 16 bits. The widths sum to 2+2+4+4+2+2+2+2 = 20 bytes, which
        // fills the descriptor, in ByteWriter's byte order.
        if (kFormatFieldBytes[i] == 2)
            out.u16(static_cast<uint16_t>(fields[i]));
        else
            out.u32(fields[i]);
    }
    Descriptor descriptor = {};
    std::copy(out.data().begin(), out.data().end(), descriptor.begin());
    return descriptor;
}

FormatFields descriptorFields(const Descriptor& descriptor) {
    ByteReader in(descriptor.data(), descriptor.size());
    FormatFields fields = {};
    // Reads the fields back in the same order and at the same widths that descriptorBytes writes
    // them.
    for (size_t i = 0; i < fields.size(); ++i) fields[i] = kFormatFieldBytes[i] == 2 ? in.u16() : in.u32();
    return fields;
}

} // namespace velmora::songtext
