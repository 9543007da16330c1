#pragma once
// Offline rendering into a 16-bit stereo 44100 Hz WAV file with a 60-position
// progress bar. The file is written under a temporary name in the same
// directory and renamed over the final name only when complete.
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "player/console.h"

namespace velmora {

constexpr int kWavHeaderSize = 44;

// The 44-byte header with the given data length (RIFF length = data + 36).
void fillWavHeader(uint8_t header[kWavHeaderSize], uint32_t dataLength);

// The bar: " Rendering WAV [" + 60 dots + "]\r" + " Rendering WAV [", then one
// "*" whenever rowsDone * 60 / rowCount grows.
class ProgressBar {
public:
    ProgressBar(int32_t rowCount, CharWriter writer) : rowCount_(rowCount), writer_(std::move(writer)) {}
    void start();
    void blockDone();
    int32_t starsShown() const { return starsShown_; }

private:
    int32_t rowCount_ = 0;
    int32_t rowsDone_ = 0;
    int32_t starsShown_ = 0;
    CharWriter writer_;
};

struct WavResult {
    bool ok = false;
    std::string error = {}; // "<file>: <reason>" when not ok
    int64_t framesWritten = 0;
};

// Renders the whole song into `path`. `progress` (may be empty) receives the
// bar's characters.
WavResult renderToWav(Engine& engine, const std::filesystem::path& path, const CharWriter& progress);

} // namespace velmora
