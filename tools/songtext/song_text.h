#pragma once
// The text song format: compile a song file to an image, and write any valid
// image back as a song file that compiles to the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "format/song_image.h"

namespace velmora::songtext {

// Compiles song text. `fileName` names the file in error messages;
// `baseDirectory` is where relative WAV paths are looked up. The image is
// held to the structure checks every image from outside meets. On failure,
// `error` reads "FILE:LINE:COLUMN: what was expected", or "FILE: image byte
// OFFSET: problem" for a finding the text gave no particular place.
// When `deviceNames` is given, it receives the name the text gives each
// device, by device index ("master" first).
bool compileSong(const std::string& text, const std::string& fileName, const std::string& baseDirectory,
                 std::vector<uint8_t>* image, std::string* error, std::vector<std::string>* deviceNames = nullptr);

// Reads and compiles a song file; WAV paths are relative to its directory.
bool compileSongFile(const std::string& path, std::vector<uint8_t>* image, std::string* error);

// The name dumpImage gives each device, by device index: "master", then the
// kind's name with a lower-case first letter and a count per kind
// ("unisonSynth3" for the third unison synth).
std::vector<std::string> dumpDeviceNames(const SongImage& song);

// Writes an image as song text. Fails, with "byte OFFSET: problem", on an
// image that does not parse or fails the structure checks (validateStructure:
// the graph, the tempo, the length, channels, sampler slots, trailing bytes).
bool dumpImage(const std::vector<uint8_t>& image, std::string* text, std::string* error);

} // namespace velmora::songtext
