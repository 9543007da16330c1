// On Linux the sampler's streams are decoded by libgsm, or by the compiled-in
// decoder when the build asks for it (VELMORA_OWN_GSM).
#ifndef VELMORA_OWN_GSM
#include <gsm.h>
#endif

#include <algorithm>

#include "instruments/sample_decoder.h"

namespace velmora {

namespace {

#ifdef VELMORA_OWN_GSM

const SampleCodec kCodecs[] = {{kBuiltInGsmName, decodeWithBuiltInGsm}};

#else

bool decodeWithLibgsm(const SampleSlot& slot, size_t blocks, int16_t* out, size_t capacity, size_t* produced) {
    gsm handle = gsm_create();
    if (handle == nullptr) return false;
    int wav49 = 1;
    gsm_option(handle, GSM_OPT_WAV49, &wav49);
    gsm_signal block[kGsmBlockSamples];
    size_t done = 0;
    for (size_t b = 0; b < blocks && done < capacity; ++b) {
        // WAV49 packs two frames per block: 33 bytes, then 32.
        gsm_byte* frame = const_cast<gsm_byte*>(slot.compressed.data()) + b * kGsmBlockBytes;
        if (gsm_decode(handle, frame, block) < 0 || gsm_decode(handle, frame + 33, block + 160) < 0) break;
        const size_t take = std::min(static_cast<size_t>(kGsmBlockSamples), capacity - done);
        std::copy(block, block + take, out + done);
        done += take;
    }
    gsm_destroy(handle);
    *produced = done;
    return true;
}

const SampleCodec kCodecs[] = {{"libgsm", decodeWithLibgsm}};

#endif

} // namespace

const SampleCodec* sampleCodecs(size_t* count) {
    *count = sizeof kCodecs / sizeof kCodecs[0];
    return kCodecs;
}

} // namespace velmora
