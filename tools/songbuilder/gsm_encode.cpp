// Sample entries for the sampler: 16-bit mono PCM encoded as GSM 06.10 in
// the WAV49 packing, with the format descriptor of the delivered songs.
#include <gsm.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/songbuilder/song_builder.h"

namespace velmora::builder {

namespace {

constexpr int kBlockSamples = 320;
constexpr int kBlockBytes = 65;

void putU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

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
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    bool formatOk = false;
    uint32_t rate = 0;
    size_t at = 12;
    while (bytes.size() - at >= 8) {
        const uint8_t* chunk = bytes.data() + at;
        const size_t size = u32At(chunk + 4);
        const size_t body = at + 8;
        const size_t present = std::min(size, bytes.size() - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && present >= 16) {
            const uint8_t* f = bytes.data() + body;
            formatOk = u16At(f) == 1 && u16At(f + 2) == 1 && u16At(f + 14) == 16;
            rate = u32At(f + 4);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!formatOk) return false;
            samples.resize(present / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(u16At(bytes.data() + body + 2 * i));
            if (sampleRate) *sampleRate = rate;
            return true;
        }
        // Chunks are padded to an even size.
        at = body + present + (size & 1);
        if (present < size) break;
    }
    return false;
}

} // namespace velmora::builder
