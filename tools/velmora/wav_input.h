#pragma once
// The WAV files velmora picture and velmora stats take: 16-bit PCM with one
// or two channels at any rate, the renderer's own format among them.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/wav_file.h"

namespace velmora::tool {

// decodeWav, then refuses any other format; false with the reason in `error`.
bool parseWav(const std::vector<uint8_t>& bytes, WavData* wav, std::string* error);
// The same for the file at `path`; the reason starts with the path.
bool readWav(const std::string& path, WavData* wav, std::string* error);

} // namespace velmora::tool
