#pragma once
// Offline rendering into a 16-bit stereo 44100 Hz WAV file with a 60-position
// progress bar. The file goes through OutputFile (a regular file is replaced
// atomically, anything else is streamed) and its header carries the final
// lengths from the start, so that a stream never needs a seek.
#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "player/console.h"

namespace velmora {

constexpr int kWavHeaderSize = 44;
// The most render threads a render takes (--threads 1..256).
constexpr unsigned kMaxRenderThreads = 256;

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
    // When not ok, what failed, naming the file (or the threads) and the
    // reason: "cannot write WAV file <file>: <reason>".
    std::string error = {};
    int64_t framesWritten = 0;
};

// Renders the whole song into `path` ("-": standard output). `progress` (may
// be empty) receives the bar's characters. The engine's render threads and
// the target are checked before the first row is rendered; a write failure
// ends the render at that row.
WavResult renderToWav(Engine& engine, const std::string& path, const CharWriter& progress);

} // namespace velmora
