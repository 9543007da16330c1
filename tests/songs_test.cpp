// The stand-in songs: their text is the source, the committed images must be
// exactly what it compiles to, and the compo version renders to a pinned hash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/render.h"
#include "tests/support/test_support.h"
#include "tools/songbuilder/song_builder.h"
#include "tools/songtext/song_text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const fs::path kSongs = fs::path(VELMORA_SOURCE_DIR) / "songs";
const fs::path kBank = fs::path(VELMORA_BINARY_DIR) / "bank" / "drivers" / "gm.dls";

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StandInSongs, CommittedImagesAreWhatTheTextCompilesTo) {
    int songs = 0;
    for (const auto& entry : fs::directory_iterator(kSongs)) {
        if (entry.path().extension() != ".txt") continue;
        ++songs;
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(songtext::compileSongFile(entry.path().string(), &image, &error)) << error;
        fs::path binary = entry.path();
        binary.replace_extension(".bin");
        EXPECT_TRUE(image == readBytes(binary)) << binary << " differs from what " << entry.path().filename()
                                                << " compiles to";
    }
    EXPECT_EQ(songs, 2);
}

TEST(StandInSongs, ShapeOfThePieces) {
    for (const auto& [name, rows] : {std::pair<const char*, int>{"velmora-compo.bin", 2160}, {"velmora-final.bin", 2704}}) {
        EngineOptions options;
        options.bankFile = kBank;
        auto engine = test::loadOrFail(readBytes(kSongs / name), options);
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->clock().rowCount, rows) << name;
        EXPECT_EQ(engine->graph().deviceCount, 89) << name; // 88 and the master bus
        EXPECT_EQ(engine->graph().routes.size(), 91u) << name;
        EXPECT_EQ(engine->lanes().tempo[0], 130) << name;
        EXPECT_EQ(engine->lanes().tempo[1], 142) << name;
    }
}

TEST(StandInSongs, TheBankWaveLiesWhereTheSongsReadIt) {
    // The songs' grain header names offset 76: the data chunk of a bank
    // holding one wave, as velmora-bank writes it.
    std::vector<int16_t> wave;
    ASSERT_TRUE(builder::readMonoWav16((kSongs / "samples" / "bank-choir.wav").string(), wave));
    uint32_t offset = 0;
    const std::vector<uint8_t> bank = builder::bankFileBytes(wave, &offset);
    EXPECT_EQ(offset, 76u);
    EXPECT_GT(wave.size(), 10976u); // the loop 169..10974 lies inside the wave
    EXPECT_TRUE(bank == readBytes(kBank));
}

// The whole song takes longer to render than a test may; the first 512 rows
// (intro, build and half the verse: every instrument group but the
// chorus parts) are pinned instead.
TEST(StandInSongs, GoldenRenderOfTheCompoOpening) {
    EngineOptions options;
    options.bankFile = kBank;
    auto engine = test::loadOrFail(readBytes(kSongs / "velmora-compo.bin"), options);
    ASSERT_TRUE(engine);
    std::vector<int16_t> pcm;
    int rows = 0;
    renderSong(*engine, [&](const int16_t* samples, int frames) {
        pcm.insert(pcm.end(), samples, samples + 2 * static_cast<size_t>(frames));
        return ++rows < 512;
    });
    int clipped = 0;
    for (int16_t s : pcm) clipped += (s == 32767 || s == -32768) ? 1 : 0;
    EXPECT_EQ(clipped, 0);
    EXPECT_EQ(test::hashPcm(pcm), "c21276cd1c6d8edd");
}

} // namespace
} // namespace velmora
