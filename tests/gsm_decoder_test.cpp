// The built-in GSM decoder must give exactly the samples of the system's GSM
// library (used here as the reference, through its public interface only).
#include <gtest/gtest.h>

#include <gsm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "format/byte_io.h"
#include "instruments/gsm_decoder.h"
#include "tests/support/temp_dir.h"
#include "tools/common/wave_chunks.h"

using namespace velmora;

namespace {

using Block = std::array<int16_t, kGsmWav49BlockSamples>;

// The library with its option for 65-byte blocks: a block is two calls, the
// second frame read from byte 33 on (the library keeps the shared half byte).
class ReferenceDecoder {
public:
    ReferenceDecoder() {
        int wav49 = 1;
        gsm_option(handle_, GSM_OPT_WAV49, &wav49);
    }
    ~ReferenceDecoder() { gsm_destroy(handle_); }
    ReferenceDecoder(const ReferenceDecoder&) = delete;
    ReferenceDecoder& operator=(const ReferenceDecoder&) = delete;

    Block decode(const uint8_t* block) {
        std::array<gsm_byte, kGsmWav49BlockBytes> bytes = {};
        std::copy(block, block + kGsmWav49BlockBytes, bytes.begin());
        Block samples = {};
        EXPECT_EQ(gsm_decode(handle_, bytes.data(), samples.data()), 0);
        EXPECT_EQ(gsm_decode(handle_, bytes.data() + 33, samples.data() + kGsmFrameSamples), 0);
        return samples;
    }

private:
    gsm handle_ = gsm_create();
};

// Decodes a stream of whole blocks with both decoders, each carrying its state
// from block to block; a failure names the first block and sample that differ.
void expectSameSamples(const std::vector<uint8_t>& stream) {
    ASSERT_EQ(stream.size() % kGsmWav49BlockBytes, 0u);
    ReferenceDecoder reference;
    GsmDecoderState state;
    for (size_t at = 0; at < stream.size(); at += kGsmWav49BlockBytes) {
        const Block expected = reference.decode(stream.data() + at);
        Block ours = {};
        decodeGsmWav49Block(state, stream.data() + at, ours.data());
        if (ours != expected) {
            const auto differs = std::mismatch(ours.begin(), ours.end(), expected.begin());
            FAIL() << "block " << at / kGsmWav49BlockBytes << ", sample " << differs.first - ours.begin() << ": "
                   << *differs.first << " instead of " << *differs.second;
        }
    }
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(GsmDecoder, StreamsEncodedBySoxDecodeAsTheLibraryDecodesThem) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not on PATH";
    const test::TempDir dir("velmora-gsm-decoder");
    // Tones, sweeps, chords, noises, a clipped sweep, tremolo, silence.
    const struct {
        const char* rate;
        const char* effects;
    } signals[] = {
        {"8000", "synth 2 sine 440"},
        {"8000", "synth 2 sine 100-3800"},
        {"22050", "synth 2 square 110 sine 97 gain -6"},
        {"8000", "synth 2 whitenoise"},
        {"8000", "synth 2 pinknoise gain -20"},
        {"22050", "synth 2 sawtooth 55-880 gain 6"},
        {"8000", "synth 1 sine 300 tremolo 7 90"},
        {"8000", "synth 2 brownnoise synth 2 sine amod 3"},
        {"8000", "synth 1 sine 0 gain -120"},
    };
    for (const auto& signal : signals) {
        SCOPED_TRACE(signal.effects);
        const std::filesystem::path wav = dir.path() / "signal.wav";
        const std::string command = std::string("sox -V1 -D -R -n -r ") + signal.rate + " -c 1 -e gsm-full-rate '" +
                                    wav.string() + "' " + signal.effects;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        std::vector<uint8_t> format, data;
        const bool isWav = walkWaveChunks(readFile(wav), [&](const WaveChunk& chunk) {
            if (chunk.is("fmt ")) format.assign(chunk.body, chunk.body + chunk.present);
            if (chunk.is("data")) data.assign(chunk.body, chunk.body + chunk.present);
            return true;
        });
        ASSERT_TRUE(isWav);
        // What sox writes: format tag 49, mono, 65-byte blocks of 320 samples.
        ASSERT_EQ(format.size(), 20u);
        EXPECT_EQ(readLe16(format.data()), 49);
        EXPECT_EQ(readLe16(format.data() + 2), 1);
        EXPECT_EQ(readLe16(format.data() + 12), kGsmWav49BlockBytes);
        EXPECT_EQ(readLe16(format.data() + 18), kGsmWav49BlockSamples);
        ASSERT_GE(data.size(), 10u * kGsmWav49BlockBytes);
        data.resize(data.size() - data.size() % kGsmWav49BlockBytes);
        expectSameSamples(data);
    }
}

// Every bit pattern is a valid block: a million random ones, as two streams
// of half a million (run side by side), reach out-of-range lags, saturation
// in every filter and every code, each stream carrying its state throughout.
class GsmRandomStream : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GsmRandomStream, DecodesAsTheLibraryDecodesIt) {
    std::mt19937 random(GetParam());
    std::vector<uint8_t> stream(500000 * static_cast<size_t>(kGsmWav49BlockBytes));
    for (uint8_t& byte : stream) byte = static_cast<uint8_t>(random() >> 24);
    expectSameSamples(stream);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GsmRandomStream, ::testing::Values(20261213u, 49u));

TEST(GsmDecoder, RepeatedBytePatternsDecodeAsTheLibraryDecodesThem) {
    // Constant streams settle into the extremes: all-ones codes saturate the
    // long-term filter at its largest gain and block maximum.
    for (const int byte : {0x00, 0xff, 0x55, 0xaa, 0x0f, 0xf0}) {
        SCOPED_TRACE(byte);
        expectSameSamples(
            std::vector<uint8_t>(200 * static_cast<size_t>(kGsmWav49BlockBytes), static_cast<uint8_t>(byte)));
    }
}

TEST(GsmDecoder, BlocksHoldTwoFramesOfFieldsFromTheLowBitUp) {
    // Frame 1's first log-area ratio takes the six low bits of byte 0; frame
    // 2 starts at bit 260, the high half of byte 32.
    std::array<uint8_t, kGsmWav49BlockBytes> block = {};
    block[0] = 0x2b; // 101011: ratio 1 = 43
    block[0] |= 0x40; // the low bit of ratio 2
    block[32] = 0x50; // 0101 in the high half: frame 2's ratio 1 low bits
    block[33] = 0x02; // its bits 4 and 5: 10
    block[64] = 0x80; // the last bit: frame 2's last pulse's high bit
    const std::array<GsmFrameCodes, 2> frames = unpackGsmWav49Block(block.data());
    EXPECT_EQ(frames[0].logAreaRatios[0], 43);
    EXPECT_EQ(frames[0].logAreaRatios[1], 1);
    EXPECT_EQ(frames[1].logAreaRatios[0], 0x25);
    EXPECT_EQ(frames[1].subframes[3].pulses[12], 4);
    EXPECT_EQ(frames[0].subframes[3].pulses[12], 0);
}
