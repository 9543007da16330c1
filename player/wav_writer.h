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
    // Counts `blocks` more as done at once (a render that ended early) and
    // shows every star they add, so the bar stays true to the work left.
    void skip(int64_t blocks);
    int32_t starsShown() const { return starsShown_; }
    int32_t blocksDone() const { return rowsDone_; }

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

// What a render keeps after the song's last row, where the engine goes on as
// in live playback (renderPastEnd) so that delays and reverbs ring out.
struct Tail {
    // A fixed length, in frames; 0 keeps the song's exact length.
    int64_t frames = 0;
    // Instead: up to kMaxAutoTailFrames, ending at the first run of
    // kSilenceFrames frames of 16-bit silence (every sample 0) after the last
    // row, and cut after the tail's last frame that is not silent.
    bool untilSilence = false;
};
constexpr int64_t kMaxAutoTailFrames = 30 * 44100;
constexpr int64_t kSilenceFrames = 44100;

// The blocks a render of this engine with this tail takes at most: the bar's
// length.
int64_t renderBlockCount(const Engine& engine, const Tail& tail);

// Renders the whole song, and the tail, into `path` ("-": standard output).
// `progress` (may be empty) receives the bar's characters. The engine's
// render threads and the target are checked before the first row is
// rendered; a write failure ends the render at that row. The header carries
// the final lengths from its first byte: with untilSilence, which knows them
// only at the end, the file is held in memory until then.
WavResult renderToWav(Engine& engine, const std::string& path, const CharWriter& progress, const Tail& tail = {});

// The same, advancing a bar that the caller started (several renders under
// one bar): by one step per block, and at the end by the blocks of
// renderBlockCount that an early stop left out.
WavResult renderToWav(Engine& engine, const std::string& path, ProgressBar& bar, const Tail& tail);

} // namespace velmora
