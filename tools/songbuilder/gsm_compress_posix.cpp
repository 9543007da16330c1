// The GSM 06.10 encoder of the song builder: libgsm.
#include <gsm.h>

#include <algorithm>
#include <cstring>

#include "tools/songbuilder/song_builder.h"

namespace velmora::builder {

namespace {

constexpr int kBlockSamples = 320;
constexpr int kBlockBytes = 65;

} // namespace

bool gsmEncoderAvailable() { return true; }

std::vector<uint8_t> gsmCompress(const std::vector<int16_t>& samples) {
    const size_t blocks = (samples.size() + kBlockSamples - 1) / kBlockSamples;
    std::vector<uint8_t> data(blocks * kBlockBytes, 0);
    gsm handle = gsm_create();
    int wav49 = 1;
    gsm_option(handle, GSM_OPT_WAV49, &wav49);
    for (size_t b = 0; b < blocks; ++b) {
        // The last block is padded with silence.
        gsm_signal block[kBlockSamples] = {};
        const size_t start = b * kBlockSamples;
        const size_t count = std::min(samples.size() - start, static_cast<size_t>(kBlockSamples));
        std::memcpy(block, samples.data() + start, count * sizeof(int16_t));
        // WAV49 writes the first frame in 32 bytes and the second in 33.
        gsm_byte* out = data.data() + b * kBlockBytes;
        gsm_encode(handle, block, out);
        gsm_encode(handle, block + 160, out + 32);
    }
    gsm_destroy(handle);
    return data;
}

} // namespace velmora::builder
