#include "instruments/sample_decoder.h"

#include <gsm.h>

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

} // namespace

uint16_t SampleSlot::formatTag() const { return u16At(format.data()); }
uint16_t SampleSlot::channelCount() const { return u16At(format.data() + 2); }
uint32_t SampleSlot::sampleRate() const { return u32At(format.data() + 4); }
uint16_t SampleSlot::blockAlign() const { return u16At(format.data() + 12); }

int32_t decodeSample(SampleSlot& slot) {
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
    if (capacity > 0) {
        gsm handle = gsm_create();
        int wav49 = 1;
        gsm_option(handle, GSM_OPT_WAV49, &wav49);
        gsm_signal block[kGsmBlockSamples];
        for (size_t b = 0; b < blocks && produced < capacity; ++b) {
            // WAV49 packs two frames per block: 33 bytes, then 32.
            gsm_byte* frame = slot.compressed.data() + b * kGsmBlockBytes;
            if (gsm_decode(handle, frame, block) < 0 || gsm_decode(handle, frame + 33, block + 160) < 0) break;
            const size_t take = std::min(static_cast<size_t>(kGsmBlockSamples), capacity - produced);
            std::copy(block, block + take, slot.pcm.begin() + static_cast<std::ptrdiff_t>(produced));
            produced += take;
        }
        gsm_destroy(handle);
    }
    slot.decodedBytes = static_cast<int32_t>(produced * 2);
    return slot.decodedBytes;
}

} // namespace velmora
