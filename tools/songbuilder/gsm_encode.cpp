// Sample entries for the sampler: 16-bit mono PCM encoded as GSM 06.10 in
// the WAV49 packing, with the format descriptor of the delivered songs.
#include <algorithm>
#include <utility>

#include "format/byte_io.h"
#include "tools/common/wav_file.h"
#include "tools/songbuilder/song_builder.h"

namespace velmora::builder {

namespace {

constexpr int kBlockSamples = 320;
constexpr int kBlockBytes = 65;

} // namespace

SampleRecord gsmSampleRecord(uint8_t slot, const std::vector<int16_t>& samples) {
    SampleRecord record;
    record.slot = slot;
    record.data = gsmCompress(samples);
    const size_t blocks = record.data.size() / kBlockBytes;
    record.decodedLength = static_cast<int32_t>(blocks * kBlockSamples * 2);
    // Format descriptor: tag, channels, rate, bytes per second, block
    // alignment, bits per sample, extra size, samples per block.
    ByteWriter descriptor;
    descriptor.u16(49);
    descriptor.u16(1);
    descriptor.u32(22050);
    descriptor.u32(4478);
    descriptor.u16(kBlockBytes);
    descriptor.u16(0);
    descriptor.u16(2);
    descriptor.u16(kBlockSamples);
    std::copy(descriptor.data().begin(), descriptor.data().end(), record.descriptor.begin());
    return record;
}

std::vector<uint8_t> gsmSampleEntry(uint8_t slot, const std::vector<int16_t>& samples) {
    return sampleEntry(gsmSampleRecord(slot, samples));
}

bool readMonoWav16(const std::string& path, std::vector<int16_t>& samples, uint32_t* sampleRate) {
    WavData wav;
    std::string error;
    if (!readWavFile(path, &wav, &error)) return false;
    if (wav.formatTag != kWavFormatPcm || wav.bitsPerSample != 16 || wav.channels != 1) return false;
    samples = std::move(wav.samples);
    if (sampleRate) *sampleRate = wav.sampleRate;
    return true;
}

} // namespace velmora::builder
