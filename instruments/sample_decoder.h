#pragma once
// Turns a sampler slot's GSM 06.10 stream (WAV49 packing: 65-byte blocks of
// 320 samples) into 16-bit mono PCM at the stream's own rate.
#include <array>
#include <cstdint>
#include <vector>

namespace velmora {

// Byte size of a sample's format descriptor: an 18-byte wave format header
// plus the samples-per-block word.
constexpr int kSampleFormatBytes = 20;

struct SampleSlot {
    // Decoded samples followed by at least one zero, so indices
    // 0 .. decodedBytes / 2 are readable. Empty when no entry filled the slot.
    std::vector<int16_t> pcm = {};
    // The compressed stream as the entry carried it; kept after decoding.
    std::vector<uint8_t> compressed = {};
    // Before decoding the size the entry states, afterwards the bytes produced.
    int32_t decodedBytes = 0;
    int32_t compressedBytes = 0;
    std::array<uint8_t, kSampleFormatBytes> format = {};

    uint16_t formatTag() const;
    uint16_t channelCount() const;
    uint32_t sampleRate() const;
    uint16_t blockAlign() const;
};

// The one format the decoder knows.
constexpr uint16_t kGsmFormatTag = 49;
constexpr int kGsmBlockBytes = 65;
constexpr int kGsmBlockSamples = 320;

// Decodes slot.compressed into slot.pcm, writing at most 2 * decodedBytes
// bytes (as the entry states them), and sets decodedBytes to the bytes
// produced, which it also returns. A format it cannot decode, or a stated
// size of 0 or less, produces nothing: the slot then plays as silence.
// Uses the codec the build chose (VELMORA_OWN_GSM).
int32_t decodeSample(SampleSlot& slot);

// The same with the compiled-in GSM decoder, whatever the build chose: for a
// platform whose own codec may be missing. Same samples, same sizes.
int32_t decodeSampleBuiltIn(SampleSlot& slot);

} // namespace velmora
