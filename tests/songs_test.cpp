// The stand-in songs: their text is the source, the committed images must be
// exactly what it compiles to (unless an image from elsewhere was dropped in),
// and the compo version renders to a pinned hash.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_support.h"
#include "tools/songbuilder/song_builder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The committed images, which the programs embed, and the ones the build
// compiled from the texts beside them (the tests below read those, so they
// test the stand-ins even where other images were dropped in).
const fs::path kSongs = fs::path(VELMORA_SOURCE_DIR) / "songs";
const fs::path kCompiledSongs = fs::path(VELMORA_BINARY_DIR) / "songs";
const fs::path kBank = fs::path(VELMORA_BINARY_DIR) / "bank" / "drivers" / "gm.dls";

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The SHA-256 of a file as sha256sum prints it; empty if it cannot be read.
std::string sha256(const fs::path& file) {
    // The name goes through the environment, so that no quoting can break it.
    ::setenv("VELMORA_HASHED_FILE", file.c_str(), 1);
    FILE* pipe = ::popen("sha256sum < \"$VELMORA_HASHED_FILE\" 2>/dev/null", "r");
    char digest[65] = {};
    const bool read = pipe && std::fscanf(pipe, "%64s", digest) == 1;
    const bool ran = pipe && ::pclose(pipe) == 0;
    return read && ran ? digest : "";
}

// stand-ins.sha256: the hash of each committed stand-in image, by file name.
std::map<std::string, std::string> readRecord(const fs::path& file) {
    std::map<std::string, std::string> hashes;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string hash, name;
        if (fields >> hash >> name) hashes[name] = hash;
    }
    return hashes;
}

enum class Committed { StandIn, Stale, NotAStandIn };

// What the committed image is: the stand-in its text compiles to; a stand-in
// written from an earlier text (the text changed and the images were not
// written again); or another image, one dropped into songs/ by hand.
Committed classify(const fs::path& committed, const fs::path& compiled, const std::string& recordedHash) {
    if (readBytes(committed) == readBytes(compiled)) return Committed::StandIn;
    const std::string hash = sha256(committed);
    return !hash.empty() && hash == recordedHash ? Committed::Stale : Committed::NotAStandIn;
}

TEST(StandInSongs, CommittedImagesAreWhatTheTextCompilesTo) {
    const auto recorded = readRecord(kSongs / "stand-ins.sha256");
    std::string others;
    int songs = 0;
    for (const auto& entry : fs::directory_iterator(kSongs)) {
        if (entry.path().extension() != ".txt") continue;
        ++songs;
        const std::string image = entry.path().stem().string() + ".bin";
        ASSERT_TRUE(fs::is_regular_file(kSongs / image)) << "songs/" << image << " is missing";
        ASSERT_TRUE(fs::exists(kCompiledSongs / image)) << kCompiledSongs / image << " is missing: build velmora-songs";
        const std::string recordedHash = recorded.count(image) ? recorded.at(image) : "";
        switch (classify(kSongs / image, kCompiledSongs / image, recordedHash)) {
        case Committed::StandIn:
            EXPECT_EQ(sha256(kSongs / image), recordedHash)
                << "songs/stand-ins.sha256 does not name songs/" << image
                << " as it is: write both with the target velmora-update-songs";
            break;
        case Committed::Stale:
            ADD_FAILURE() << "songs/" << image << " is the stand-in written from an earlier "
                          << entry.path().filename().string()
                          << ": write it again with the target velmora-update-songs";
            break;
        case Committed::NotAStandIn: others += " songs/" + image; break;
        }
    }
    EXPECT_EQ(songs, 2);
    if (!others.empty())
        GTEST_SKIP() << "not the stand-ins, so not compared with their text (images dropped in from elsewhere):"
                     << others;
}

// The images are written by tools/songs/update_songs.cmake (the target
// velmora-update-songs); the check above must tell what it wrote, a stale
// copy and a foreign image apart.
TEST(StandInSongs, UpdateRecordsWhatTellsStaleImagesFromOthers) {
    const test::TempDir dir("velmora-songs");
    const fs::path compiled = dir.path() / "compiled", committed = dir.path() / "committed";
    fs::create_directories(compiled);
    fs::create_directories(committed);
    const auto update = [&] {
        const std::string command = std::string("\"") + VELMORA_CMAKE_COMMAND + "\" -DFROM=\"" + compiled.string() +
                                    "\" -DTO=\"" + committed.string() + "\" -P \"" + VELMORA_SOURCE_DIR +
                                    "/tools/songs/update_songs.cmake\" >/dev/null 2>&1";
        return std::system(command.c_str());
    };
    writeBytes(compiled / "a.bin", "first text");
    writeBytes(compiled / "b.bin", "other song");
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(readBytes(committed / "a.bin"), readBytes(compiled / "a.bin"));
    const auto recorded = readRecord(committed / "stand-ins.sha256");
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded.at("a.bin"), sha256(committed / "a.bin"));
    EXPECT_EQ(recorded.at("b.bin"), sha256(committed / "b.bin"));

    EXPECT_EQ(classify(committed / "a.bin", compiled / "a.bin", recorded.at("a.bin")), Committed::StandIn);
    writeBytes(compiled / "a.bin", "edited text");
    EXPECT_EQ(classify(committed / "a.bin", compiled / "a.bin", recorded.at("a.bin")), Committed::Stale);
    writeBytes(committed / "a.bin", "an image from elsewhere");
    EXPECT_EQ(classify(committed / "a.bin", compiled / "a.bin", recorded.at("a.bin")), Committed::NotAStandIn);

    // An image linked into songs/ is refused, not written through.
    fs::remove(committed / "a.bin");
    writeBytes(dir.path() / "original.bin", "the original");
    const std::vector<uint8_t> original = readBytes(dir.path() / "original.bin");
    fs::create_symlink(dir.path() / "original.bin", committed / "a.bin");
    EXPECT_NE(update(), 0);
    EXPECT_EQ(readBytes(dir.path() / "original.bin"), original);
    EXPECT_EQ(readRecord(committed / "stand-ins.sha256"), recorded);
}

TEST(StandInSongs, ShapeOfThePieces) {
    for (const auto& [name, rows] :
         {std::pair<const char*, int>{"velmora-compo.bin", 2160}, {"velmora-final.bin", 2704}}) {
        EngineOptions options;
        options.bankFile = kBank;
        auto engine = test::loadOrFail(readBytes(kCompiledSongs / name), options);
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->clock().rowCount, rows) << name;
        EXPECT_EQ(engine->graph().deviceCount, 90) << name; // 89 and the master bus
        EXPECT_EQ(engine->graph().routes.size(), 92u) << name;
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
    auto engine = test::loadOrFail(readBytes(kCompiledSongs / "velmora-compo.bin"), options);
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
    EXPECT_EQ(test::hashPcm(pcm), "58a9179fec4a3bca");
}

// A DC offset wastes headroom and pushes speaker cones: no second of a
// stand-in may carry one. The compo version is measured where its whole
// render already happens (wav_render_test); this renders the final version.
constexpr double kMaxDcOffset = 0.005;

TEST(StandInSongs, NoSecondOfTheFinalVersionCarriesADcOffset) {
    EngineOptions options;
    options.bankFile = kBank;
    auto engine = test::loadOrFail(readBytes(kCompiledSongs / "velmora-final.bin"), options);
    ASSERT_TRUE(engine);
    engine->setRenderThreads(2); // the same bytes on any number of threads
    std::vector<int16_t> pcm;
    renderSong(*engine, [&](const int16_t* samples, int frames) {
        pcm.insert(pcm.end(), samples, samples + 2 * static_cast<size_t>(frames));
        return true;
    });
    ASSERT_EQ(pcm.size() / 2, static_cast<size_t>(songFrameCount(*engine)));
    EXPECT_LE(test::maxDcOffset(pcm.data(), pcm.size() / 2, 44100), kMaxDcOffset);
}

TEST(DcOffsetMeasure, FindsOneOffsetSecondInOneChannel) {
    const size_t second = 44100;
    std::vector<int16_t> pcm(2 * 3 * second, 0);
    EXPECT_EQ(test::maxDcOffset(pcm.data(), 3 * second, second), 0.0);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i / 2) % 2 ? 3000 : -3000; // the highest tone
    EXPECT_EQ(test::maxDcOffset(pcm.data(), 3 * second, second), 0.0);
    for (size_t i = 2 * second; i < 2 * (2 * second); i += 2) pcm[i + 1] = 3277; // the middle second, right only
    EXPECT_DOUBLE_EQ(test::maxDcOffset(pcm.data(), 3 * second, second), 3277.0 / 32768);
    // Shorter than a window: the mean of all of it.
    EXPECT_DOUBLE_EQ(test::maxDcOffset(pcm.data() + 2 * second, 10, second), 3277.0 / 32768);
}

} // namespace
} // namespace velmora
