#pragma once
// Cell notation shared by the compiler and the dump: note names and the
// sampler's format descriptor as numbers.
#include <array>
#include <cstdint>
#include <string>

#include "format/song_image.h"

namespace velmora::songtext {

// Note byte as a tracker name ("C-4", "D#3") for octaves 0..9 and semitones
// 1..12; empty for every other byte.
std::string noteName(uint8_t note);

// Parses a tracker note name; false when `text` is none.
bool parseNoteName(const std::string& text, uint8_t* note);

using FormatFields = std::array<uint32_t, 8>;
using Descriptor = std::array<uint8_t, SampleRecord::kDescriptorBytes>;

// GSM 06.10 at 22050 Hz, as written for samples taken from WAV files: tag,
// channels, rate, bytes per second, block alignment, bits, extra size,
// samples per block.
constexpr FormatFields kGsmFormat = {49, 1, 22050, 4478, 65, 0, 2, 320};
// Byte size of each of those fields in the 20-byte descriptor.
constexpr std::array<int, 8> kFormatFieldBytes = {2, 2, 4, 4, 2, 2, 2, 2};

// A sample record's descriptor from its eight fields (each cut to its size),
// and the fields back.
Descriptor descriptorBytes(const FormatFields& fields);
FormatFields descriptorFields(const Descriptor& descriptor);

} // namespace velmora::songtext
