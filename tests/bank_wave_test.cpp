// Bank file lookup and the read of one wave at an offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "instruments/bank_wave.h"
#include "tests/support/temp_dir.h"
#include "tools/songbuilder/song_builder.h"

namespace fs = std::filesystem;
using velmora::BankWave;
using velmora::EngineOptions;

namespace {

using velmora::test::TempDir;
constexpr const char* kDirPrefix = "velmora-bank";

// Creates missing parent directories first, so nested paths such as drivers/etc/gm.dls can be
// written into a fresh temporary directory.
void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// `padding` bytes of 0xEE, the u32 byte count, then `payload`.
std::vector<uint8_t> rawBank(size_t padding, uint32_t byteCount, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes(padding, 0xEE);
    // Writes the count least significant byte first; the tests pass the padding length to the
    // readers as the offset of this count.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(byteCount >> (8 * i)));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// A bank whose wave at offset 8 holds `samples` samples of value `marker`.
void writeMarkedBank(const fs::path& file, int samples, uint8_t marker) {
    // Both bytes of each sample equal marker, so each sample reads as marker repeated, e.g. 0x22
    // gives 0x2222, whatever the byte order.
    writeBytes(file, rawBank(8, static_cast<uint32_t>(2 * samples), std::vector<uint8_t>(2 * samples, marker)));
}

} // namespace

TEST(BankLookup, SearchesDriversThenDriversEtcUnderTheSystemDirectory) {
    TempDir dir{kDirPrefix};
    EngineOptions options;
    options.systemDir = dir.path();
    const fs::path first = dir.path() / "drivers" / "gm.dls";
    const fs::path second = dir.path() / "drivers" / "etc" / "gm.dls";

    BankWave wave;
    // With no candidate file the load fails and leaves the wave empty.
    EXPECT_FALSE(velmora::loadBankWave(wave, &options, 8)) << "neither file exists";
    EXPECT_FALSE(wave.present);
    EXPECT_EQ(wave.count, 0u);

    writeMarkedBank(second, 3, 0x22);
    ASSERT_TRUE(velmora::loadBankWave(wave, &options, 8)) << "only the second exists";
    EXPECT_EQ(wave.count, 3u);
    EXPECT_EQ(wave.at(0), 0x2222);

    // Once drivers/gm.dls exists it wins over drivers/etc/gm.dls, so the count becomes 5, not 3.
    writeMarkedBank(first, 5, 0x11);
    ASSERT_TRUE(velmora::loadBankWave(wave, &options, 8)) << "both exist";
    EXPECT_EQ(wave.count, 5u);
    EXPECT_EQ(wave.at(4), 0x1111);
}

TEST(BankLookup, SystemDirectoryComesFromOptionsThenEnvironmentThenBuild) {
    TempDir fromOptions{kDirPrefix}, fromEnvironment{kDirPrefix};
    EngineOptions options;
    ::setenv("VELMORA_SYSTEM_DIR", fromEnvironment.path().c_str(), 1);
    // systemDir is still empty here, so the environment variable decides, whether options or
    // nullptr is passed.
    EXPECT_EQ(velmora::bankSystemDirectory(&options), fromEnvironment.path());
    EXPECT_EQ(velmora::bankSystemDirectory(nullptr), fromEnvironment.path());
    options.systemDir = fromOptions.path();
    EXPECT_EQ(velmora::bankSystemDirectory(&options), fromOptions.path());

    ::unsetenv("VELMORA_SYSTEM_DIR");
    // With the variable unset the built-in directory is used; it is only checked to be non-empty
    // and different from the temporary one.
    const fs::path builtIn = velmora::bankSystemDirectory(nullptr);
    EXPECT_FALSE(builtIn.empty());
    EXPECT_NE(builtIn, fromEnvironment.path());
    ::setenv("VELMORA_SYSTEM_DIR", "", 1);
    EXPECT_EQ(velmora::bankSystemDirectory(nullptr), builtIn) << "an empty variable counts as unset";
    ::unsetenv("VELMORA_SYSTEM_DIR");

    // The candidates follow the options' systemDir, in the search order the first test relies on.
    const std::vector<fs::path> candidates = velmora::bankCandidates(&options);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], fromOptions.path() / "drivers" / "gm.dls");
    EXPECT_EQ(candidates[1], fromOptions.path() / "drivers" / "etc" / "gm.dls");
}

TEST(BankLookup, NamedBankFileIsTheOnlyOneTried) {
    TempDir dir{kDirPrefix};
    writeMarkedBank(dir.path() / "drivers" / "gm.dls", 4, 0x33);
    EngineOptions options;
    options.systemDir = dir.path();
    options.bankFile = dir.path() / "mine.dls";

    BankWave wave;
    // drivers/gm.dls exists, yet the load fails: a named bankFile replaces the search.
    EXPECT_FALSE(velmora::loadBankWave(wave, &options, 8)) << "a missing named file does not fall back";

    writeMarkedBank(*options.bankFile, 2, 0x44);
    ASSERT_TRUE(velmora::loadBankWave(wave, &options, 8));
    EXPECT_EQ(wave.count, 2u);
    EXPECT_EQ(wave.at(1), 0x4444);
}

TEST(BankLookup, DirectoryNamedLikeTheBankIsSkipped) {
    TempDir dir{kDirPrefix};
    // A directory at the first candidate path does not count as the bank, so the search moves on
    // to drivers/etc.
    fs::create_directories(dir.path() / "drivers" / "gm.dls");
    writeMarkedBank(dir.path() / "drivers" / "etc" / "gm.dls", 1, 0x55);
    EngineOptions options;
    options.systemDir = dir.path();
    BankWave wave;
    ASSERT_TRUE(velmora::loadBankWave(wave, &options, 8));
    EXPECT_EQ(wave.count, 1u);
}

// offset is the byte position of the u32 count, and count is the number of samples the header
// claims.
struct ReadCase {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t offset;
    uint32_t count;
    std::vector<int16_t> stored; // what the storage holds; everything after reads 0
};

TEST(BankRead, FollowsTheByteCountAndNeverReadsBeyondTheFile) {
    const std::vector<uint8_t> seven = {0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0x7F, 0x99};
    // First case: the count 7 covers bytes 01 through 7F, which gives 3 whole samples; 05 FF read
    // little-endian is 0xFF05, or -251 as int16. Fifth case: only 06 00 remain after offset 1, so
    // the count is 6 bytes, or 3 samples, with none stored. In the last case 0xFFFFFFFF bytes
    // halve to 0x7FFFFFFF samples.
    const ReadCase cases[] = {
        {"byte count 7 gives 3 samples, the odd byte dropped", rawBank(3, 7, seven), 3, 3, {0x0201, 0x0403, -251}},
        {"byte count 0 keeps an empty wave", rawBank(0, 0, {0x12, 0x34}), 0, 0, {}},
        {"offset past the end: count 0", rawBank(0, 4, {1, 2, 3, 4}), 100, 0, {}},
        {"offset at the very end: count 0", rawBank(0, 2, {1, 2}), 6, 0, {}},
        {"two bytes of the count left: they are its low bytes", {0xAA, 0x06, 0x00}, 1, 3, {}},
        {"count beyond the data: the missing samples are 0", rawBank(0, 10, {0x01, 0x00, 0x02, 0x00}), 0, 5, {1, 2}},
        {"a sample cut in half keeps its low byte", rawBank(0, 6, {0x01, 0x00, 0x7F}), 0, 3, {1, 0x7F}},
        {"a huge count allocates only what the file holds",
         rawBank(2, 0xFFFFFFFFu, {0x10, 0x00, 0x20, 0x00}),
         2,
         0x7FFFFFFFu,
         {0x10, 0x20}},
    };
    TempDir dir{kDirPrefix};
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / "bank.dls";
        writeBytes(file, c.file);
        BankWave wave;
        // Reading succeeds in every case, even where the wave ends up empty; only count and
        // storage differ.
        ASSERT_TRUE(velmora::readBankWave(file, c.offset, wave));
        EXPECT_TRUE(wave.present);
        EXPECT_EQ(wave.count, c.count);
        EXPECT_EQ(wave.samples, c.stored);
        // at() yields 0 past the stored samples, past count and for negative indices.
        EXPECT_EQ(wave.at(static_cast<int64_t>(c.stored.size())), 0);
        EXPECT_EQ(wave.at(static_cast<int64_t>(wave.count) + 5), 0);
        EXPECT_EQ(wave.at(-1), 0);
    }
}

TEST(BankFileBuilder, WritesAWellFormedRiffWithTheWaveAtTheReportedOffset) {
    const std::vector<int16_t> samples = velmora::builder::testBankWave(1000);
    uint32_t offset = 0;
    const std::vector<uint8_t> bytes = velmora::builder::bankFileBytes(samples, &offset);
    // The RIFF header holds the tag, a little-endian size of everything after the first 8 bytes,
    // then the form type.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "DLS ");
    // bytes[7] is widened to uint32 before the 24-bit shift, since a promoted int shifted that far
    // overflows for values of 0x80 and above.
    const uint32_t riffSize = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
    EXPECT_EQ(riffSize, bytes.size() - 8);
    // The reported offset points just past the data tag, at the chunk's size field, which is where
    // readBankWave reads the count.
    EXPECT_EQ(std::string(bytes.begin() + offset - 4, bytes.begin() + offset), "data");

    TempDir dir{kDirPrefix};
    const fs::path file = dir.path() / "gm.dls";
    uint32_t written = 0;
    ASSERT_TRUE(velmora::builder::writeBankFile(file.string(), samples, &written));
    // The file writer must report the same offset as the in-memory builder, so reading back yields
    // all 1000 samples unchanged.
    EXPECT_EQ(written, offset);
    BankWave wave;
    ASSERT_TRUE(velmora::readBankWave(file, offset, wave));
    EXPECT_EQ(wave.count, 1000u);
    EXPECT_EQ(wave.samples, samples);
}
