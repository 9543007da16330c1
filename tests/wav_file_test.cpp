// The tools' WAV reader: files as sox writes them, decoded as sox decodes
// them, and the reasons it gives for files it cannot read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/byte_io.h"
#include "tools/common/wav_file.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Returns the file's bytes as read in binary mode, or an empty vector if the file cannot be
// opened.
std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets its own directory made by mkdtemp under /tmp and removed afterwards; the tests
// are skipped when sox cannot be found.
class SoxFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // After a skip in SetUp, TearDown still runs with dir unset, which is why TearDown checks
        // for an empty path.
        if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not on PATH";
        char pattern[] = "/tmp/velmora-wav-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path dir;
};

// For each case, sox synthesizes 0.1 s of sine tones in the given format, and the reader's header
// fields are compared with the format asked for. For 16-bit files, the samples are also compared
// with sox's own decode of the same file.
TEST_F(SoxFiles, FormatAndSamplesAreWhatSoxWroteAndDecodes) {
    const struct {
        const char* options;
        uint16_t formatTag;
        uint16_t channels;
        uint32_t sampleRate;
        uint16_t bitsPerSample;
    } cases[] = {
        {"-r 22050 -c 1 -b 16", kWavFormatPcm, 1, 22050, 16},
        {"-r 44100 -c 2 -b 16", kWavFormatPcm, 2, 44100, 16},
        {"-r 8000 -c 3 -b 16", kWavFormatExtensible, 3, 8000, 16}, // a 40-byte fmt chunk
        {"-r 8000 -c 1 -b 8", kWavFormatPcm, 1, 8000, 8},
        {"-r 8000 -c 1 -e floating-point -b 32", 3, 1, 8000, 32}, // with a fact chunk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const fs::path wavPath = dir / "in.wav";
        // -D turns off sox's dither, and gain -2 lowers the level of the summed sines.
        const std::string make = std::string("sox -D -n ") + c.options + " '" + wavPath.string() +
                                 "' synth 0.1 sine 300 sine 1200 sine 5000 gain -2";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;

        WavData wav;
        std::string error;
        ASSERT_TRUE(readWavFile(wavPath.string(), &wav, &error)) << error;
        EXPECT_EQ(wav.formatTag, c.formatTag);
        EXPECT_EQ(wav.channels, c.channels);
        EXPECT_EQ(wav.sampleRate, c.sampleRate);
        EXPECT_EQ(wav.bitsPerSample, c.bitsPerSample);
        // The reader fills in the header for 8-bit and float files but leaves samples empty, so
        // only 16-bit files have samples to compare.
        if (c.bitsPerSample != 16) {
            EXPECT_TRUE(wav.samples.empty());
            continue;
        }
        const fs::path rawPath = dir / "out.raw";
        const std::string decode =
            "sox -D '" + wavPath.string() + "' -t raw -e signed-integer -b 16 '" + rawPath.string() + "'";
        ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
        const std::vector<uint8_t> raw = readBytes(rawPath);
        // sox's raw output is little-endian 16-bit, so byte pairs are rebuilt into int16 values.
        std::vector<int16_t> theirs(raw.size() / 2);
        for (size_t i = 0; i < theirs.size(); ++i) theirs[i] = static_cast<int16_t>(readLe16(raw.data() + 2 * i));
        // 0.1 s gives sampleRate / 10 frames, for example 22050 / 10 = 2205.
        EXPECT_EQ(wav.frames(), static_cast<int64_t>(c.sampleRate / 10));
        EXPECT_EQ(wav.samples, theirs);
    }
}

// A WAV image: the RIFF header, then chunks as given.
struct WavBytes {
    // The RIFF size field stays zero; the decodes below succeed with it, so the decoder does not
    // depend on it.
    std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};

    // Writes the chunk with a declared size that may differ from the body's length, so a test can
    // claim bytes the file does not hold. This form adds no pad byte.
    WavBytes& chunk(const char* id, const std::vector<uint8_t>& body, uint32_t declared) {
        bytes.insert(bytes.end(), id, id + 4);
        appendLe32(bytes, declared);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    // Pads an odd-sized body with one zero byte to keep the next chunk on an even offset; LIST {1,
    // 2, 3} is declared as 3 bytes and takes 4.
    WavBytes& chunk(const char* id, const std::vector<uint8_t>& body) {
        chunk(id, body, static_cast<uint32_t>(body.size()));
        if (body.size() % 2 == 1) bytes.push_back(0);
        return *this;
    }
    // Builds a 16-byte PCM fmt body at 22050 Hz. With 2 channels of 16 bits, the byte rate is
    // 88200 and the block align is 4.
    WavBytes& fmt(uint16_t channels, uint16_t bits) {
        std::vector<uint8_t> body;
        appendLe16(body, kWavFormatPcm);
        appendLe16(body, channels);
        appendLe32(body, 22050);
        appendLe32(body, 22050u * channels * bits / 8);
        appendLe16(body, channels * bits / 8u);
        appendLe16(body, bits);
        return chunk("fmt ", body);
    }
};

// Four little-endian 16-bit samples.
const std::vector<uint8_t> kSamples = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFE, 0xFF}; // -32768 32767 1 -2

TEST(WavBytes, ChunksAroundFmtAndDataAndCutDataChunks) {
    // Chunks of odd size before and after fmt, and a fmt chunk that a second one replaces.
    WavData wav;
    std::string error;
    // The second fmt chunk (1 channel, 16 bits) replaces the first (2 channels, 8 bits), and the
    // odd-sized LIST and junk chunks are skipped by way of their pad bytes.
    ASSERT_TRUE(decodeWav(
        WavBytes{}.chunk("LIST", {1, 2, 3}).fmt(2, 8).fmt(1, 16).chunk("junk", {9}).chunk("data", kSamples).bytes, &wav,
        &error))
        << error;
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_EQ(wav.samples, (std::vector<int16_t>{-32768, 32767, 1, -2}));

    // A data chunk the file ends inside: the whole frames that are there.
    std::vector<uint8_t> cut(kSamples.begin(), kSamples.begin() + 7);
    // The data chunk declares 4000 bytes but holds 7. With a 4-byte frame, that is one whole
    // frame, and the 3 bytes left over are dropped.
    ASSERT_TRUE(decodeWav(WavBytes{}.fmt(2, 16).chunk("data", cut, 4000).bytes, &wav, &error)) << error;
    EXPECT_EQ(wav.frames(), 1);
    EXPECT_EQ(wav.samples, (std::vector<int16_t>{-32768, 32767}));
}

TEST(WavBytes, ReasonsForFilesThatCannotBeRead) {
    // 14 bytes is two short of the 16 that a fmt chunk needs.
    const std::vector<uint8_t> shortFmt(14, 1);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "not a WAV file (expected a RIFF/WAVE header)"},
        {"not WAVE",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
         "not a WAV file (expected a RIFF/WAVE header)"},
        {"short fmt", WavBytes{}.chunk("fmt ", shortFmt).chunk("data", kSamples).bytes,
         "fmt chunk shorter than 16 bytes"},
        {"fmt cut by the end", WavBytes{}.chunk("fmt ", shortFmt, 16).bytes, "fmt chunk shorter than 16 bytes"},
        {"data first", WavBytes{}.chunk("data", kSamples).fmt(1, 16).bytes, "data chunk before the fmt chunk"},
        {"no data", WavBytes{}.fmt(1, 16).chunk("LIST", {1}).bytes, "no data chunk"},
        {"no chunks", WavBytes{}.bytes, "no fmt chunk"},
    };
    for (const auto& c : cases) {
        WavData wav;
        std::string error;
        EXPECT_FALSE(decodeWav(c.bytes, &wav, &error)) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
    }

    WavData wav;
    std::string error;
    // For a file that cannot be opened, the error is the system's text for ENOENT.
    EXPECT_FALSE(readWavFile("/nonexistent/velmora.wav", &wav, &error));
    EXPECT_EQ(error, std::strerror(ENOENT));
}

} // namespace
} // namespace velmora
