#include "tools/velmora/wav_input.h"

#include <limits>

namespace velmora::tool {

namespace {

bool takesFormat(const WavData& wav, std::string* error) {
    if (!wav.is16BitPcm()) {
        *error = "only 16-bit PCM is supported";
        return false;
    }
    // The drawing has a lane per channel and the levels a column per channel;
    // both count time in int frames per second.
    const uint32_t maxRate = std::numeric_limits<int>::max();
    if (wav.channels < 1 || wav.channels > 2 || wav.sampleRate == 0 || wav.sampleRate > maxRate) {
        *error = "only 1 or 2 channels at a positive rate are supported";
        return false;
    }
    return true;
}

} // namespace

bool parseWav(const std::vector<uint8_t>& bytes, WavData* wav, std::string* error) {
    return decodeWav(bytes, wav, error) && takesFormat(*wav, error);
}

bool readWav(const std::string& path, WavData* wav, std::string* error) {
    std::string reason;
    if (readWavFile(path, wav, &reason) && takesFormat(*wav, &reason)) return true;
    *error = path + ": " + reason;
    return false;
}

} // namespace velmora::tool
