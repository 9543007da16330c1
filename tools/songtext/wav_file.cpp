/*
 * Reads a whole file into memory and walks its RIFF chunks. The format fields come from the "fmt "
 * chunk and, for 16-bit PCM only, little-endian samples come from the first data chunk. The
 * callback answers false both on a problem and once the data chunk is read.
 */
#include "tools/songtext/wav_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/songbuilder/wave_chunks.h"

namespace velmora::songtext {

bool readWavFile(const std::string& path, WavData* wav, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    using builder::le16;
    using builder::le32;
    bool haveFormat = false;
    bool haveData = false;
    std::string problem;
    const bool isWave = builder::walkWaveChunks(bytes, [&](const builder::WaveChunk& chunk) {
        if (chunk.is("fmt ")) {
            // bitsPerSample sits at body offset 14, so at least 16 bytes must be present.
            if (chunk.present < 16) {
                problem = "fmt chunk shorter than 16 bytes";
                return false;
            }
            wav->formatTag = le16(chunk.body);
            wav->channels = le16(chunk.body + 2);
            wav->sampleRate = le32(chunk.body + 4);
            wav->bitsPerSample = le16(chunk.body + 14);
            haveFormat = true;
            return true;
        }
        if (!chunk.is("data")) return true;
        if (!haveFormat) {
            problem = "data chunk before the fmt chunk";
            return false;
        }
        // Other formats still count as having data, but samples is not filled, so a caller has to
        // check formatTag and bitsPerSample itself.
        if (wav->formatTag == 1 && wav->bitsPerSample == 16) {
            // An odd trailing byte is dropped: 7 bytes give 3 samples.
            wav->samples.resize(chunk.present / 2);
            for (size_t i = 0; i < wav->samples.size(); ++i)
                wav->samples[i] = static_cast<int16_t>(le16(chunk.body + 2 * i));
        }
        haveData = true;
        return false;
    });
    if (!isWave) {
        *error = "not a WAV file (expected a RIFF/WAVE header)";
        return false;
    }
    if (haveData) return true;
    *error = !problem.empty() ? problem : haveFormat ? "no data chunk" : "no fmt chunk";
    return false;
}

} // namespace velmora::songtext
