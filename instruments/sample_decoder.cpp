#include "instruments/sample_decoder.h"

#ifndef VELMORA_OWN_GSM
#include <gsm.h>
#endif

#include "instruments/gsm_decoder.h"

#include <algorithm>
#include <cstdint>

namespace velmora {

namespace {

uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool isDecodable(const SampleSlot& slot) {
    return slot.formatTag() == kGsmFormatTag && slot.channelCount() == 1 && slot.blockAlign() == kGsmBlockBytes;
}

// Decodes the slot's whole blocks in order with decodeBlock (65 bytes to 320
// samples; false stops the stream there) and does everything around it.
template <typename DecodeBlock>
int32_t decodeBlocks(SampleSlot& slot, DecodeBlock&& decodeBlock) {
    // Only whole blocks that are really there are decoded, whatever the
    // stated compressed length says.
    const size_t available =
        std::min(slot.compressed.size(), static_cast<size_t>(std::max<int32_t>(slot.compressedBytes, 0)));
    const size_t blocks = isDecodable(slot) ? available / kGsmBlockBytes : 0;

    // The destination holds decodedBytes samples (twice the stated decoded
    // data); sizing it by what the blocks can produce keeps a wild stated
    // length from allocating more than the stream can fill.
    // The byte count must still fit the 32-bit field.
    const size_t capacity =
        std::min({static_cast<size_t>(std::max<int32_t>(slot.decodedBytes, 0)),
                  blocks * static_cast<size_t>(kGsmBlockSamples), static_cast<size_t>(INT32_MAX / 2)});
    // One zero beyond the decoded samples: the player may read index length.
    slot.pcm.assign(capacity + 1, 0);

    size_t produced = 0;
    int16_t block[kGsmBlockSamples] = {};
    for (size_t b = 0; b < blocks && produced < capacity; ++b) {
        if (!decodeBlock(slot.compressed.data() + b * kGsmBlockBytes, block)) break;
        const size_t take = std::min(static_cast<size_t>(kGsmBlockSamples), capacity - produced);
        std::copy(block, block + take, slot.pcm.begin() + static_cast<std::ptrdiff_t>(produced));
        produced += take;
    }
    slot.decodedBytes = static_cast<int32_t>(produced * 2);
    return slot.decodedBytes;
}

} // namespace

uint16_t SampleSlot::formatTag() const { return u16At(format.data()); }
uint16_t SampleSlot::channelCount() const { return u16At(format.data() + 2); }
uint32_t SampleSlot::sampleRate() const { return u32At(format.data() + 4); }
uint16_t SampleSlot::blockAlign() const { return u16At(format.data() + 12); }

int32_t decodeSampleBuiltIn(SampleSlot& slot) {
    GsmDecoderState state;
    return decodeBlocks(slot, [&state](const uint8_t* in, int16_t* out) {
        decodeGsmWav49Block(state, in, out);
        return true;
    });
}

#ifdef VELMORA_OWN_GSM

int32_t decodeSample(SampleSlot& slot) { return decodeSampleBuiltIn(slot); }

#else

int32_t decodeSample(SampleSlot& slot) {
    gsm handle = gsm_create();
    int wav49 = 1;
    gsm_option(handle, GSM_OPT_WAV49, &wav49);
    const int32_t bytes = decodeBlocks(slot, [handle](uint8_t* in, int16_t* out) {
        // WAV49 packs two frames per block: the library reads the second
        // from byte 33 on and keeps the half byte they share.
        return gsm_decode(handle, in, out) >= 0 && gsm_decode(handle, in + 33, out + 160) >= 0;
    });
    gsm_destroy(handle);
    return bytes;
}

#endif

} // namespace velmora
