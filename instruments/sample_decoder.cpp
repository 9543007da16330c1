#include "instruments/sample_decoder.h"

#include <algorithm>
#include <cstdint>

#include "instruments/gsm_decoder.h"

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

namespace {

// Decodes with the first of `codecs` that takes the stream.
int32_t decodeWith(SampleSlot& slot, const SampleCodec* codecs, size_t count) {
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
    slot.decoder = nullptr;
    if (capacity > 0) {
        for (size_t c = 0; c < count; ++c) {
            if (codecs[c].decode == nullptr) continue;
            produced = 0;
            if (!codecs[c].decode(slot, blocks, slot.pcm.data(), capacity, &produced)) {
                // Whatever a decoder that gave up wrote is not kept.
                std::fill(slot.pcm.begin(), slot.pcm.end(), int16_t{0});
                continue;
            }
            produced = std::min(produced, capacity);
            slot.decoder = codecs[c].name;
            break;
        }
    }
    slot.decodedBytes = static_cast<int32_t>(produced * 2);
    return slot.decodedBytes;
}

const SampleCodec kBuiltInCodecs[] = {{kBuiltInGsmName, decodeWithBuiltInGsm}};

} // namespace

bool decodeWithBuiltInGsm(const SampleSlot& slot, size_t blocks, int16_t* out, size_t capacity, size_t* produced) {
    GsmDecoderState state;
    int16_t block[kGsmBlockSamples] = {};
    size_t done = 0;
    for (size_t b = 0; b < blocks && done < capacity; ++b) {
        decodeGsmWav49Block(state, slot.compressed.data() + b * kGsmBlockBytes, block);
        const size_t take = std::min(static_cast<size_t>(kGsmBlockSamples), capacity - done);
        std::copy(block, block + take, out + done);
        done += take;
    }
    *produced = done;
    return true;
}

uint16_t SampleSlot::formatTag() const { return u16At(format.data()); }
uint16_t SampleSlot::channelCount() const { return u16At(format.data() + 2); }
uint32_t SampleSlot::sampleRate() const { return u32At(format.data() + 4); }
uint16_t SampleSlot::blockAlign() const { return u16At(format.data() + 12); }

int32_t decodeSample(SampleSlot& slot) {
    size_t count = 0;
    const SampleCodec* codecs = sampleCodecs(&count);
    return decodeWith(slot, codecs, count);
}

int32_t decodeSampleBuiltIn(SampleSlot& slot) { return decodeWith(slot, kBuiltInCodecs, 1); }

} // namespace velmora
