#include "tools/songtext/wav_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace velmora::songtext {

namespace {

uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

bool readWavFile(const std::string& path, WavData* wav, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        *error = "not a WAV file (expected a RIFF/WAVE header)";
        return false;
    }
    bool haveFormat = false;
    size_t at = 12;
    while (bytes.size() - at >= 8) {
        const uint8_t* chunk = bytes.data() + at;
        const size_t size = u32At(chunk + 4);
        const size_t body = at + 8;
        const size_t present = std::min(size, bytes.size() - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (present < 16) {
                *error = "fmt chunk shorter than 16 bytes";
                return false;
            }
            const uint8_t* f = bytes.data() + body;
            wav->formatTag = u16At(f);
            wav->channels = u16At(f + 2);
            wav->sampleRate = u32At(f + 4);
            wav->bitsPerSample = u16At(f + 14);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *error = "data chunk before the fmt chunk";
                return false;
            }
            if (wav->formatTag == 1 && wav->bitsPerSample == 16) {
                wav->samples.resize(present / 2);
                for (size_t i = 0; i < wav->samples.size(); ++i)
                    wav->samples[i] = static_cast<int16_t>(u16At(bytes.data() + body + 2 * i));
            }
            return true;
        }
        // Chunks are padded to an even size.
        at = body + present + (size & 1);
        if (present < size) break;
    }
    *error = haveFormat ? "no data chunk" : "no fmt chunk";
    return false;
}

} // namespace velmora::songtext
