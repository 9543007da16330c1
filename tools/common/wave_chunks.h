#pragma once
// The RIFF/WAVE container: a walk over the chunks of a WAV file held in
// memory. readWavFile is built on it; the walk stands alone so that its edge
// cases (pad bytes, a file that ends inside a chunk) are tested on their own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/byte_io.h"

namespace velmora {

struct WaveChunk {
    const uint8_t* id = nullptr; // four bytes
    const uint8_t* body = nullptr;
    size_t declared = 0; // the size the chunk header gives
    size_t present = 0; // how much of it the file holds
    bool is(const char* fourCc) const { return std::memcmp(id, fourCc, 4) == 0; }
};

// False when `bytes` does not start with a RIFF/WAVE header. Otherwise hands
// the chunks to `visit` in file order until it returns false or the file
// ends; a chunk cut short by the end of the file is the last one visited.
// Chunks are padded to an even size, and a final pad byte may be missing.
template <typename Visit>
bool walkWaveChunks(const std::vector<uint8_t>& bytes, Visit&& visit) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        WaveChunk chunk;
        chunk.id = bytes.data() + at;
        chunk.declared = readLe32(chunk.id + 4);
        const size_t body = at + 8;
        chunk.body = bytes.data() + body;
        chunk.present = std::min(chunk.declared, bytes.size() - body);
        if (!visit(chunk)) break;
        if (chunk.present < chunk.declared) break;
        at = body + chunk.present + (chunk.declared & 1);
    }
    return true;
}

} // namespace velmora
