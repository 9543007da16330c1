#pragma once
// Cell notation shared by the compiler and the dump: note names and the
// sampler's default format descriptor.
#include <array>
#include <cstdint>
#include <string>

namespace velmora::songtext {

// Note byte as a tracker name ("C-4", "D#3") for octaves 0..9 and semitones
// 1..12; empty for every other byte.
std::string noteName(uint8_t note);

// Parses a tracker note name; false when `text` is none.
bool parseNoteName(const std::string& text, uint8_t* note);

// GSM 06.10 at 22050 Hz, as written for samples taken from WAV files: tag,
// channels, rate, bytes per second, block alignment, bits, extra size,
// samples per block.
constexpr std::array<uint32_t, 8> kGsmFormat = {49, 1, 22050, 4478, 65, 0, 2, 320};
// Byte size of each of those fields in the 20-byte descriptor.
constexpr std::array<int, 8> kFormatFieldBytes = {2, 2, 4, 4, 2, 2, 2, 2};

} // namespace velmora::songtext
