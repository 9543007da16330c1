#pragma once
// Turns a sampler slot's GSM 06.10 stream (WAV49 packing: 65-byte blocks of
// 320 samples) into 16-bit mono PCM at the stream's own rate.
#include <array>
#include <cstddef>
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
    // The decoder that produced pcm (SampleCodec::name); nullptr when none did.
    const char* decoder = nullptr;

    uint16_t formatTag() const;
    uint16_t channelCount() const;
    uint32_t sampleRate() const;
    uint16_t blockAlign() const;
};

// The one format the decoder knows.
constexpr uint16_t kGsmFormatTag = 49;
constexpr int kGsmBlockBytes = 65;
constexpr int kGsmBlockSamples = 320;

// One decoder of GSM 06.10 streams in WAV49 packing. decode() gets a slot
// whose format descriptor names that packing, the number of whole blocks to
// take from slot.compressed and room for `capacity` samples. It returns false
// when it cannot take the stream at all (not installed, or it refuses the
// format), and the next decoder is tried; otherwise true, with the number of
// samples it wrote in *produced.
struct SampleCodec {
    const char* name = nullptr;
    bool (*decode)(const SampleSlot& slot, size_t blocks, int16_t* out, size_t capacity, size_t* produced) = nullptr;
};

// The decoders of this build, in the order they are tried: on Linux libgsm
// (the compiled-in decoder with VELMORA_OWN_GSM); on Windows the Audio
// Compression Manager, then the compiled-in decoder where the system has no
// GSM 06.10 codec.
const SampleCodec* sampleCodecs(size_t* count);

// The compiled-in decoder (instruments/gsm_decoder), as a SampleCodec: it
// gives libgsm's samples bit for bit and takes every stream.
constexpr const char* kBuiltInGsmName = "compiled-in GSM 06.10 decoder";
bool decodeWithBuiltInGsm(const SampleSlot& slot, size_t blocks, int16_t* out, size_t capacity, size_t* produced);

// Decodes slot.compressed into slot.pcm with the first decoder that takes
// it, writing at most 2 * decodedBytes bytes (as the entry states them), and
// sets decodedBytes to the bytes
// produced, which it also returns; slot.decoder names the decoder. A format
// it cannot decode, a stated size of 0 or less, or a stream no decoder takes
// produces nothing: the slot then plays as silence.
int32_t decodeSample(SampleSlot& slot);

// The same with the compiled-in GSM decoder, whatever the build chose: for a
// platform whose own codec may be missing. Same samples, same sizes.
int32_t decodeSampleBuiltIn(SampleSlot& slot);

} // namespace velmora
