// Sample entries for the sampler: 16-bit mono PCM encoded as GSM 06.10 in
// the WAV49 packing, with the format descriptor of the delivered songs.
#include <gsm.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/songbuilder/little_endian.h"
#include "tools/songbuilder/song_builder.h"
#include "tools/songbuilder/wave_chunks.h"

namespace velmora::builder {

namespace {

constexpr int kBlockSamples = 320;
constexpr int kBlockBytes = 65;

} // namespace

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

std::vector<uint8_t> gsmSampleEntry(uint8_t slot, const std::vector<int16_t>& samples) {
    const std::vector<uint8_t> data = gsmCompress(samples);
    const size_t blocks = data.size() / kBlockBytes;
    std::vector<uint8_t> entry;
    entry.push_back(slot);
    putU32(entry, static_cast<uint32_t>(data.size()));
    putU32(entry, static_cast<uint32_t>(blocks * kBlockSamples * 2));
    // Format descriptor: tag, channels, rate, bytes per second, block
    // alignment, bits per sample, extra size, samples per block.
    putU16(entry, 49);
    putU16(entry, 1);
    putU32(entry, 22050);
    putU32(entry, 4478);
    putU16(entry, kBlockBytes);
    putU16(entry, 0);
    putU16(entry, 2);
    putU16(entry, kBlockSamples);
    entry.insert(entry.end(), data.begin(), data.end());
    return entry;
}

bool readMonoWav16(const std::string& path, std::vector<int16_t>& samples, uint32_t* sampleRate) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    bool formatOk = false;
    bool haveData = false;
    uint32_t rate = 0;
    walkWaveChunks(bytes, [&](const WaveChunk& chunk) {
        if (chunk.is("fmt ") && chunk.present >= 16) {
            formatOk = le16(chunk.body) == 1 && le16(chunk.body + 2) == 1 && le16(chunk.body + 14) == 16;
            rate = le32(chunk.body + 4);
            return true;
        }
        if (!chunk.is("data")) return true;
        if (formatOk) {
            samples.resize(chunk.present / 2);
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(le16(chunk.body + 2 * i));
            if (sampleRate) *sampleRate = rate;
            haveData = true;
        }
        return false;
    });
    return haveData;
}

} // namespace velmora::builder
