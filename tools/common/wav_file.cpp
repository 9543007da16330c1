/*
 * Decodes WAV bytes by walking their chunks: each fmt chunk overwrites the format fields, and the
 * first data chunk is decoded with the format current at that point, which ends the walk. A
 * problem found inside the visitor is held in problem and reported only after the walk, because
 * the visitor can only stop it.
 */
#include "tools/common/wav_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "format/byte_io.h"
#include "tools/common/wave_chunks.h"

namespace velmora {

bool decodeWav(const std::vector<uint8_t>& bytes, WavData* wav, std::string* error) {
    bool haveFormat = false;
    bool haveData = false;
    std::string problem;
    const bool isWave = walkWaveChunks(bytes, [&](const WaveChunk& chunk) {
        if (chunk.is("fmt ")) {
            // A short fmt chunk stops the walk before any data chunk, so haveData stays false and
            // this message is the one reported.
            if (chunk.present < 16) {
                problem = "fmt chunk shorter than 16 bytes";
                return false;
            }
            ByteReader format(chunk.body, chunk.present);
            wav->formatTag = format.u16();
            wav->channels = format.u16();
            wav->sampleRate = format.u32();
            format.skip(6); // bytes per second, block alignment
            wav->bitsPerSample = format.u16();
            haveFormat = true;
            return true;
        }
        if (!chunk.is("data")) return true;
        if (!haveFormat) {
            problem = "data chunk before the fmt chunk";
            return false;
        }
        wav->samples.clear();
        if (wav->is16BitPcm() && wav->channels > 0) {
            // Only whole frames are kept: 10 bytes of stereo data give 10 / 4 = 2 frames, which is
            // 4 samples, and the last 2 bytes are dropped.
            const size_t frames = chunk.present / (2 * static_cast<size_t>(wav->channels));
            wav->samples.resize(frames * wav->channels);
            for (size_t i = 0; i < wav->samples.size(); ++i)
                wav->samples[i] = static_cast<int16_t>(readLe16(chunk.body + 2 * i));
        }
        haveData = true;
        // Returning false ends the walk, so any later data chunk is ignored; a format other than
        // 16-bit still counts as success, with empty samples.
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

bool readWavFile(const std::string& path, WavData* wav, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return decodeWav(bytes, wav, error);
}

} // namespace velmora
