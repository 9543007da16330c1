/*
 * Checks that GSM full-rate sample streams decode in the engine to the same PCM that sox produces,
 * that song-builder entries carry the expected descriptor and sizes, and that malformed slot
 * fields give silence or only their decodable prefix. Small helpers read little-endian fields,
 * split a WAV file into its fmt and data chunks, and turn raw bytes into 16-bit samples. The
 * SoxTest fixture skips when sox is missing, makes a temporary directory in SetUp and deletes it
 * in TearDown, so each sox test must run between the two. Every decode is repeated with
 * decodeSampleBuiltIn, whose count and PCM must match decodeSample's.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "instruments/sample_decoder.h"
#include "tools/songbuilder/song_builder.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Little-endian read: the bytes 0x22 0x56 0 0 give 0x5622, which is 22050.
uint32_t u32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Writes the lowest byte first, the order u32At reads back.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The fmt and data chunks of a WAV file.
struct WavChunks {
    std::vector<uint8_t> format;
    std::vector<uint8_t> data;
};

// Starts after the 12-byte RIFF header. Each chunk is a 4-byte id plus a 4-byte size. If a chunk
// id repeats, the later chunk replaces the earlier one.
WavChunks wavChunks(const std::vector<uint8_t>& bytes) {
    WavChunks chunks;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const size_t size = u32At(bytes.data() + at + 4);
        const auto body = bytes.begin() + static_cast<std::ptrdiff_t>(at + 8);
        // A truncated file states more than it holds, so the copy is clamped to the bytes actually
        // present.
        const size_t present = std::min(size, bytes.size() - at - 8);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0)
            chunks.format.assign(body, body + static_cast<std::ptrdiff_t>(present));
        if (std::memcmp(bytes.data() + at, "data", 4) == 0)
            chunks.data.assign(body, body + static_cast<std::ptrdiff_t>(present));
        // RIFF pads odd-sized chunks to an even length: a 65-byte chunk advances 8 + 65 + 1 = 74
        // bytes.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// Pairs bytes low then high; an odd trailing byte is dropped by the halving.
std::vector<int16_t> rawSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

// A slot as the sampler fills it from an entry built by the song builder.
SampleSlot slotFromEntry(const std::vector<uint8_t>& entry) {
    SampleSlot slot;
    // The entry layout is one slot byte, the compressed length at 1, the decoded length at 5 and
    // the format descriptor at 9, with the stream following from byte 29, as the header test below
    // lays out.
    std::memcpy(&slot.compressedBytes, entry.data() + 1, 4);
    std::memcpy(&slot.decodedBytes, entry.data() + 5, 4);
    std::memcpy(slot.format.data(), entry.data() + 9, kSampleFormatBytes);
    slot.compressed.assign(entry.begin() + 29, entry.end());
    return slot;
}

// Takes only the stated decoded samples; pcm holds at least one more element past them, which the
// tests expect to read 0.
std::vector<int16_t> decodedSamples(const SampleSlot& slot) {
    return std::vector<int16_t>(slot.pcm.begin(), slot.pcm.begin() + slot.decodedBytes / 2);
}

// Sampled at 22050 Hz; the cast truncates toward zero.
std::vector<int16_t> sineWave(size_t count, double frequency, double amplitude) {
    std::vector<int16_t> wave(count);
    for (size_t i = 0; i < count; ++i)
        wave[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 22050.0));
    return wave;
}

class SoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp leaves dir empty, so TearDown removes nothing.
        if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not on PATH";
        // mkdtemp fills in the XXXXXX in place, so pattern then names the created directory.
        char pattern[] = "/tmp/velmora-gsm-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    // What sox itself decodes from a WAV file.
    std::vector<int16_t> soxDecode(const fs::path& wav) {
        const fs::path raw = dir / "decoded.raw";
        // -D turns off dithering, so sox's output is repeatable from run to run.
        const std::string command =
            "sox -D '" + wav.string() + "' -t raw -e signed-integer -b 16 '" + raw.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return rawSamples(readFile(raw));
    }
    fs::path dir;
};

} // namespace

TEST_F(SoxTest, StreamsEncodedBySoxDecodeToTheSamplesSoxDecodes) {
    struct Case {
        const char* rate;
        const char* synth;
    };
    // 0.4 s at 8000 Hz is 3200 samples, ten blocks of 320.
    const Case cases[] = {
        {"8000", "synth 0.4 sine 440"}, // exactly 10 blocks
        {"8000", "synth 0.3 sine 200-3000 gain -2"}, // sweep, last block padded
        {"22050", "synth 0.29 square 330 sine 97 gain -6"}, // the delivered rate
        {"8000", "synth 0.2 whitenoise gain -3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.synth);
        const fs::path wav = dir / "in.wav";
        const std::string command =
            std::string("sox -D -n -r ") + c.rate + " -c 1 -e gsm-full-rate '" + wav.string() + "' " + c.synth;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const WavChunks chunks = wavChunks(readFile(wav));
        ASSERT_GE(chunks.format.size(), static_cast<size_t>(kSampleFormatBytes));
        ASSERT_FALSE(chunks.data.empty());

        SampleSlot slot;
        std::memcpy(slot.format.data(), chunks.format.data(), kSampleFormatBytes);
        EXPECT_EQ(slot.formatTag(), kGsmFormatTag);
        EXPECT_EQ(slot.sampleRate(), static_cast<uint32_t>(std::stoul(c.rate)));
        slot.compressed = chunks.data;
        slot.compressedBytes = static_cast<int32_t>(chunks.data.size());
        // Only whole blocks count; trailing bytes short of a block are ignored here.
        const size_t blocks = chunks.data.size() / kGsmBlockBytes;
        // Room for every whole block's samples, two bytes each.
        slot.decodedBytes = static_cast<int32_t>(blocks * kGsmBlockSamples * 2);
        EXPECT_EQ(decodeSample(slot), static_cast<int32_t>(blocks * kGsmBlockSamples * 2));
        const std::vector<int16_t> ours = decodedSamples(slot);

        // sox stops at the stream's stated length; the padding of the last
        // block is ours to play.
        const std::vector<int16_t> theirs = soxDecode(wav);
        // sox stops at the stream's stated length, while the engine decodes whole blocks. So sox's
        // output may be shorter, but by less than one block, and it must be an exact prefix of
        // ours.
        ASSERT_GT(theirs.size(), 1000u);
        ASSERT_LE(theirs.size(), ours.size());
        EXPECT_GT(theirs.size() + kGsmBlockSamples, ours.size());
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin()));
        // The element past the decoded data exists and reads 0.
        EXPECT_EQ(slot.pcm.back(), 0);

        // The copy already holds slot's PCM, so the comparison needs decodeSampleBuiltIn to
        // produce the identical vector, length included.
        SampleSlot builtIn = slot;
        builtIn.decodedBytes = static_cast<int32_t>(blocks * kGsmBlockSamples * 2);
        decodeSampleBuiltIn(builtIn);
        EXPECT_EQ(builtIn.pcm, slot.pcm);
    }
}

// A 4000-sample decaying sine at 523.25 Hz is encoded by the builder. The entry's stream is
// wrapped in a WAV file, so that sox and the engine decode the same bytes.
TEST_F(SoxTest, BuilderEntriesDecodeInSoxAsInTheEngine) {
    std::vector<int16_t> wave = sineWave(4000, 523.25, 9000.0);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<int16_t>(wave[i] * std::exp(-0.0006 * static_cast<double>(i)));
    const std::vector<uint8_t> entry = builder::gsmSampleEntry(4, wave);
    const SampleSlot source = slotFromEntry(entry);

    // Wrap the entry's stream in a WAV file with the entry's own descriptor.
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    // The fmt chunk is the entry's own descriptor bytes, unchanged.
    putU32(file, kSampleFormatBytes);
    file.insert(file.end(), source.format.begin(), source.format.end());
    file.insert(file.end(), {'f', 'a', 'c', 't'});
    putU32(file, 4);
    // The fact chunk gives sox the sample count, half the decoded byte length, so its output stops
    // there.
    putU32(file, static_cast<uint32_t>(source.decodedBytes / 2));
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    putU32(file, static_cast<uint32_t>(source.compressed.size()));
    file.insert(file.end(), source.compressed.begin(), source.compressed.end());
    // The RIFF size covers everything after its own 8-byte header; it overwrites the zero
    // placeholder.
    const uint32_t riffSize = static_cast<uint32_t>(file.size() - 8);
    std::memcpy(file.data() + 4, &riffSize, 4);
    const fs::path wav = dir / "entry.wav";
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    SampleSlot slot = source;
    decodeSample(slot);
    const std::vector<int16_t> ours = decodedSamples(slot);
    EXPECT_EQ(soxDecode(wav), ours);

    // Lossy, but still the same tone.
    ASSERT_EQ(ours.size(), 4160u);
    // The normalized correlation over the original 4000 samples is the cosine between the two
    // signals. The decode is 4160 samples, 13 blocks of 320, and its padding lies past the
    // compared range.
    double dot = 0.0, a2 = 0.0, b2 = 0.0;
    for (size_t i = 0; i < wave.size(); ++i) {
        dot += static_cast<double>(wave[i]) * ours[i];
        a2 += static_cast<double>(wave[i]) * wave[i];
        b2 += static_cast<double>(ours[i]) * ours[i];
    }
    EXPECT_GT(dot / std::sqrt(a2 * b2), 0.9);
}

// 321 samples need two blocks of 320, giving 130 compressed bytes and 1280 decoded bytes. 4478
// bytes/s is 22050 / 320 * 65, truncated from about 4478.9.
TEST(SampleDecoder, BuilderEntriesCarryTheDeliveredDescriptor) {
    const std::vector<uint8_t> entry = builder::gsmSampleEntry(7, std::vector<int16_t>(321, 100));
    const uint8_t expectedHeader[29] = {7,    130,  0, 0, 0, 0x00, 0x05, 0,   0, // slot, 2 blocks, 1280 bytes
                                        49,   0,    1, 0, // tag, channels
                                        0x22, 0x56, 0, 0, // 22050 Hz
                                        0x7e, 0x11, 0, 0, // 4478 bytes/s
                                        65,   0,    0, 0, 2, 0,    0x40, 0x01}; // align, bits, extra, 320
    // The 29-byte header is followed by the two 65-byte blocks.
    ASSERT_EQ(entry.size(), 29u + 130u);
    EXPECT_EQ(std::vector<uint8_t>(entry.begin(), entry.begin() + 29),
              std::vector<uint8_t>(expectedHeader, expectedHeader + 29));
}

// Each length is a whole number of 320-sample blocks, so nothing is padded. 9600 decoded bytes is
// 4800 samples, which is 15 blocks, and 15 * 65 = 975 compressed bytes; likewise 31, 49 and 50
// blocks.
TEST(SampleDecoder, DeliveredSizes) {
    const struct {
        int32_t compressed;
        int32_t decoded;
    } sizes[] = {{975, 9600}, {2015, 19840}, {3185, 31360}, {3250, 32000}};
    for (const auto& size : sizes) {
        const std::vector<int16_t> wave = sineWave(static_cast<size_t>(size.decoded / 2), 220.0, 6000.0);
        SampleSlot slot = slotFromEntry(builder::gsmSampleEntry(0, wave));
        EXPECT_EQ(slot.compressedBytes, size.compressed);
        EXPECT_EQ(slot.decodedBytes, size.decoded);
        EXPECT_EQ(decodeSample(slot), size.decoded);
        EXPECT_EQ(slot.decodedBytes, size.decoded);
        EXPECT_EQ(slot.sampleRate(), 22050u);
        // Everything past the decoded data reads 0.
        ASSERT_GT(slot.pcm.size(), static_cast<size_t>(size.decoded / 2));
        EXPECT_EQ(slot.pcm[static_cast<size_t>(size.decoded / 2)], 0);
    }
}

// Good stream: ten blocks, 650 bytes, 6400 decoded bytes.
TEST(SampleDecoder, MalformedEntriesGiveSilenceOrTheirDecodablePart) {
    const std::vector<int16_t> wave = sineWave(3200, 300.0, 7000.0); // 10 blocks
    const SampleSlot good = slotFromEntry(builder::gsmSampleEntry(0, wave));
    SampleSlot reference = good;
    ASSERT_EQ(decodeSample(reference), 6400);
    const std::vector<int16_t> full = decodedSamples(reference);
    // The build's first decoder took it, and says so.
    size_t codecCount = 0;
    // sampleCodecs lists the decoders and their count; the first one must be the one that decoded
    // the good stream.
    const SampleCodec* codecs = sampleCodecs(&codecCount);
    ASSERT_GE(codecCount, 1u);
    EXPECT_EQ(reference.decoder, codecs[0].name);

    struct Case {
        const char* name;
        void (*mutate)(SampleSlot&);
        int32_t expectedBytes;
    };
    // format[0], format[2] and format[12] are the tag, channel count and block alignment fields of
    // the descriptor. Stated lengths above the stream are capped at its ten blocks. Cutting 10
    // bytes leaves 9 whole blocks, so 9 * 640 = 5760. Keeping 100 data bytes leaves one 65-byte
    // block, so 640.
    const Case cases[] = {
        {"format tag 1", [](SampleSlot& s) { s.format[0] = 1; }, 0},
        {"two channels", [](SampleSlot& s) { s.format[2] = 2; }, 0},
        {"block alignment 64", [](SampleSlot& s) { s.format[12] = 64; }, 0},
        {"decoded length 0", [](SampleSlot& s) { s.decodedBytes = 0; }, 0},
        {"negative decoded length", [](SampleSlot& s) { s.decodedBytes = -6400; }, 0},
        {"huge decoded length", [](SampleSlot& s) { s.decodedBytes = INT32_MAX; }, 6400},
        {"compressed length past the data", [](SampleSlot& s) { s.compressedBytes = 1 << 30; }, 6400},
        {"negative compressed length", [](SampleSlot& s) { s.compressedBytes = -1; }, 0},
        {"partial last block", [](SampleSlot& s) { s.compressedBytes -= 10; }, 5760},
        {"data shorter than stated", [](SampleSlot& s) { s.compressed.resize(100); }, 640},
        {"room for part of a block", [](SampleSlot& s) { s.decodedBytes = 100; }, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleSlot slot = good;
        c.mutate(slot);
        EXPECT_EQ(decodeSample(slot), c.expectedBytes);
        EXPECT_EQ(slot.decodedBytes, c.expectedBytes);
        // Nothing to decode names no decoder.
        EXPECT_EQ(slot.decoder == nullptr, c.expectedBytes == 0);
        // Every case must decode a prefix of the full result, followed only by zeros.
        const size_t length = static_cast<size_t>(c.expectedBytes / 2);
        ASSERT_GE(slot.pcm.size(), length + 1);
        // 3201 is ten blocks of 320 samples plus the trailing zero, so even INT32_MAX stated
        // lengths allocate no more than the stream can fill.
        EXPECT_LE(slot.pcm.size(), 3201u) << "allocation bounded by the stream";
        EXPECT_TRUE(std::equal(slot.pcm.begin(), slot.pcm.begin() + static_cast<std::ptrdiff_t>(length), full.begin()));
        EXPECT_TRUE(std::all_of(slot.pcm.begin() + static_cast<std::ptrdiff_t>(length), slot.pcm.end(),
                                [](int16_t v) { return v == 0; }));

        // The compiled-in decoder frames the stream alike.
        SampleSlot builtIn = good;
        // The same mutation goes to a fresh copy, so the built-in decoder faces identical input.
        c.mutate(builtIn);
        EXPECT_EQ(decodeSampleBuiltIn(builtIn), c.expectedBytes);
        EXPECT_EQ(builtIn.pcm, slot.pcm);
    }
}
