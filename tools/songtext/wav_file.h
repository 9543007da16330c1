#pragma once
// Reads the PCM WAV files a song file names as sampler samples.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::songtext {

struct WavData {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    // Interleaved samples, only for 16-bit PCM.
    std::vector<int16_t> samples = {};
};

// Parses a RIFF/WAVE file. False, with the reason in `error`, when the file
// cannot be read or is not a WAV file with a fmt and a data chunk.
bool readWavFile(const std::string& path, WavData* wav, std::string* error);

} // namespace velmora::songtext
