// The chunk walk every WAV reader of the tools shares: padding, a file that
// ends inside a chunk or without the last pad byte, and non-WAV input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/wave_chunks.h"

using velmora::walkWaveChunks;
using velmora::WaveChunk;

namespace {

std::vector<uint8_t> waveHeader() {
    const char riff[] = "RIFF\0\0\0\0WAVE";
    return std::vector<uint8_t>(riff, riff + 12);
}

void addChunk(std::vector<uint8_t>& bytes, const char* id, uint32_t declared, size_t written) {
    bytes.insert(bytes.end(), id, id + 4);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(declared >> (8 * i)));
    bytes.insert(bytes.end(), written, 0x5A);
}

struct Seen {
    std::string id;
    size_t declared;
    size_t present;
    bool operator==(const Seen& o) const { return id == o.id && declared == o.declared && present == o.present; }
};

std::vector<Seen> walk(const std::vector<uint8_t>& bytes) {
    std::vector<Seen> seen;
    EXPECT_TRUE(walkWaveChunks(bytes, [&](const WaveChunk& c) {
        seen.push_back({std::string(reinterpret_cast<const char*>(c.id), 4), c.declared, c.present});
        EXPECT_LE(c.body + c.present, bytes.data() + bytes.size());
        return true;
    }));
    return seen;
}

} // namespace

TEST(WaveChunks, WalksPaddedChunksAndStopsAtTheEndOfTheFile) {
    // An odd chunk with its pad byte, then one with the pad missing at the end.
    std::vector<uint8_t> bytes = waveHeader();
    addChunk(bytes, "LIST", 3, 4);
    addChunk(bytes, "data", 5, 5);
    EXPECT_EQ(walk(bytes), (std::vector<Seen>{{"LIST", 3, 3}, {"data", 5, 5}}));

    // A chunk the file ends inside is the last one visited, cut to what is there.
    bytes = waveHeader();
    addChunk(bytes, "data", 100, 10);
    addChunk(bytes, "fmt ", 16, 16); // read as part of the data chunk's body
    EXPECT_EQ(walk(bytes), (std::vector<Seen>{{"data", 100, 34}}));

    // Fewer than 8 bytes after the last chunk: no further chunk.
    bytes = waveHeader();
    addChunk(bytes, "fmt ", 2, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a', 1, 0, 0});
    EXPECT_EQ(walk(bytes), (std::vector<Seen>{{"fmt ", 2, 2}}));
}

TEST(WaveChunks, VisitorStopsTheWalkAndOtherFilesAreRefused) {
    std::vector<uint8_t> bytes = waveHeader();
    addChunk(bytes, "fmt ", 16, 16);
    addChunk(bytes, "data", 4, 4);
    int visits = 0;
    EXPECT_TRUE(walkWaveChunks(bytes, [&](const WaveChunk&) { return ++visits < 1; }));
    EXPECT_EQ(visits, 1);

    for (std::string text : {std::string("RIFF\0\0\0\0WAV", 11), std::string("RIFX\0\0\0\0WAVE", 12),
                             std::string("RIFF\0\0\0\0AVI ", 12)}) {
        const std::vector<uint8_t> other(text.begin(), text.end());
        EXPECT_FALSE(walkWaveChunks(other, [](const WaveChunk&) { return true; })) << text;
    }
}
