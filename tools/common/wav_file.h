#pragma once
// Reading PCM WAV files, for every tool that takes one: the fmt chunk's
// format and the data chunk's samples. Which formats a caller accepts (mono
// only, a fixed rate, ...) is the caller's rule, checked on the result.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

constexpr uint16_t kWavFormatPcm = 1;
// WAVE_FORMAT_EXTENSIBLE: the same samples behind a longer fmt chunk.
constexpr uint16_t kWavFormatExtensible = 0xFFFE;

struct WavData {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    // Interleaved, whole frames; only 16-bit PCM is decoded, any other format
    // leaves this empty.
    std::vector<int16_t> samples = {};

    bool is16BitPcm() const {
        return (formatTag == kWavFormatPcm || formatTag == kWavFormatExtensible) && bitsPerSample == 16;
    }
    int64_t frames() const { return channels == 0 ? 0 : static_cast<int64_t>(samples.size()) / channels; }
};

// Parses a WAV file held in memory. The format is the last fmt chunk before
// the first data chunk; a data chunk that claims more bytes than the file
// holds is cut to the whole frames that are there. False, with the reason in
// `error`, when `bytes` is not a RIFF/WAVE file or has no fmt chunk of at
// least 16 bytes ahead of a data chunk.
bool decodeWav(const std::vector<uint8_t>& bytes, WavData* wav, std::string* error);

// Reads and parses the file at `path`. The reason given does not name the
// file: callers put it in their own message.
bool readWavFile(const std::string& path, WavData* wav, std::string* error);

} // namespace velmora
