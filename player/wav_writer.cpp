#include "player/wav_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/parallel_mix.h"
#include "engine/render.h"
#include "player/output_file.h"

namespace velmora {

namespace {

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The mix pass starts its workers when it first runs, and renders on the
// calling thread if one is refused (with the same output). A count the
// system refuses is told to the user before anything is written instead: a
// trial start of the same workers, stopped again at once.
bool renderThreadsStart(const Engine& engine, std::string* error) {
    if (engine.renderThreads() <= 1) return true;
    const ParallelMix trial(engine.graph(), engine.renderThreads());
    if (trial.startError() == 0) return true;
    *error = "cannot start " + std::to_string(engine.renderThreads()) +
             " render threads: " + std::strerror(trial.startError());
    return false;
}

} // namespace

void fillWavHeader(uint8_t header[kWavHeaderSize], uint32_t dataLength) {
    std::memcpy(header + 0, "RIFF", 4);
    putU32(header + 4, dataLength + 36);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    putU32(header + 16, 16);
    putU16(header + 20, 1);
    putU16(header + 22, 2);
    putU32(header + 24, 44100);
    putU32(header + 28, 176400);
    putU16(header + 32, 4);
    putU16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    putU32(header + 40, dataLength);
}

void ProgressBar::start() {
    if (!writer_) return;
    printConsoleTo(writer_, " Rendering WAV [", {});
    for (int i = 0; i < 60; ++i) printConsoleTo(writer_, ".", {});
    printConsoleTo(writer_, "]\r", {});
    printConsoleTo(writer_, " Rendering WAV [", {});
}

void ProgressBar::blockDone() {
    rowsDone_ += 1;
    if (rowCount_ <= 0) return;
    const int32_t target = static_cast<int32_t>(static_cast<int64_t>(rowsDone_) * 60 / rowCount_);
    if (starsShown_ < target) {
        if (writer_) printConsoleTo(writer_, "*", {});
        starsShown_ = target;
    }
}

void ProgressBar::skip(int64_t blocks) {
    if (blocks <= 0) return;
    rowsDone_ = static_cast<int32_t>(std::min<int64_t>(rowsDone_ + blocks, rowCount_));
    if (rowCount_ <= 0) return;
    const int32_t target = static_cast<int32_t>(static_cast<int64_t>(rowsDone_) * 60 / rowCount_);
    for (; starsShown_ < target; ++starsShown_)
        if (writer_) printConsoleTo(writer_, "*", {});
}

int64_t renderBlockCount(const Engine& engine, const Tail& tail) {
    const int64_t rows = std::max(engine.clock().rowCount, 0);
    const int64_t tailFrames = tail.untilSilence ? kMaxAutoTailFrames : tail.frames;
    if (tailFrames <= 0) return rows;
    return rows + static_cast<int64_t>(rowLengthsPastEnd(engine, tailFrames).size());
}

namespace {

// The song and a tail of known length, written as they are rendered.
int64_t renderKnownLength(Engine& engine, OutputFile& out, ProgressBar& bar, int64_t songFrames, int64_t tailFrames) {
    const int64_t total = songFrames + tailFrames;
    uint8_t header[kWavHeaderSize];
    fillWavHeader(header, static_cast<uint32_t>(total * 4));
    out.write(header, sizeof header);
    int64_t frames = 0;
    const BlockSink sink = [&](const int16_t* samples, int blockFrames) {
        // The tail's last block is cut to length.
        const int64_t kept = std::min<int64_t>(blockFrames, total - frames);
        // Little-endian host: the samples are already in file order.
        // Nothing more can be written: end the song at this row.
        if (!out.write(samples, static_cast<size_t>(kept) * 4)) return false;
        frames += kept;
        bar.blockDone();
        return frames < total;
    };
    // Without a tail, exactly the programs' render loop.
    if (tailFrames == 0)
        renderSong(engine, sink);
    else
        renderPastEnd(engine, sink);
    if (!out.failed() && frames != total && out.seekable()) {
        uint8_t lengths[kWavHeaderSize];
        fillWavHeader(lengths, static_cast<uint32_t>(frames * 4));
        out.writeAt(0, lengths, sizeof lengths);
    }
    return frames;
}

// The song and a tail that ends in silence: its length is known only when
// the silence is found, so everything is held until then, and the header is
// written once, right.
int64_t renderUntilSilence(Engine& engine, OutputFile& out, ProgressBar& bar, int64_t songFrames) {
    const int64_t limit = songFrames + kMaxAutoTailFrames;
    std::vector<int16_t> pcm;
    pcm.reserve(static_cast<size_t>(songFrames) * 2);
    int64_t frames = 0;
    int64_t end = songFrames; // after the tail's last frame that is not silent
    int64_t silentRun = 0;
    renderPastEnd(engine, [&](const int16_t* samples, int blockFrames) {
        bar.blockDone();
        const int64_t kept = std::min<int64_t>(blockFrames, limit - frames);
        pcm.insert(pcm.end(), samples, samples + 2 * kept);
        bool silenceFound = false;
        for (int64_t f = std::max(frames, songFrames); f < frames + kept && !silenceFound; ++f) {
            const int16_t* frame = samples + 2 * (f - frames);
            if (frame[0] != 0 || frame[1] != 0) {
                end = f + 1;
                silentRun = 0;
            } else {
                silenceFound = ++silentRun >= kSilenceFrames;
            }
        }
        frames += kept;
        return !silenceFound && frames < limit;
    });
    uint8_t header[kWavHeaderSize];
    fillWavHeader(header, static_cast<uint32_t>(end * 4));
    if (out.write(header, sizeof header)) out.write(pcm.data(), static_cast<size_t>(end) * 4);
    return end;
}

WavResult render(Engine& engine, const std::string& path, ProgressBar& bar, bool startBar, const Tail& tail) {
    WavResult result;
    // The lengths are known before rendering (with untilSilence, the most it
    // may take), so the header is final from the start and a stream is
    // written front to back.
    const int64_t songFrames = songFrameCount(engine);
    const int64_t tailFrames = tail.untilSilence ? kMaxAutoTailFrames : std::max<int64_t>(tail.frames, 0);
    const int64_t expectedFrames = songFrames + tailFrames;
    constexpr int64_t kMaxDataLength = std::numeric_limits<uint32_t>::max() - 36;
    if (expectedFrames * 4 > kMaxDataLength) {
        result.error = "cannot write WAV file " + (path == "-" ? std::string("standard output") : path) +
                       ": the song (" + std::to_string(expectedFrames) + " frames" +
                       (tailFrames > 0 ? " with its tail" : "") + ") is too long for a WAV file";
        return result;
    }
    if (!renderThreadsStart(engine, &result.error)) return result;
    OutputFile out;
    std::string error;
    if (!out.open(path, &error)) {
        result.error = "cannot write WAV file " + error;
        return result;
    }
    const int64_t blocks = renderBlockCount(engine, tail);
    if (startBar) bar.start();
    const int32_t before = bar.blocksDone();
    const int64_t frames = tail.untilSilence ? renderUntilSilence(engine, out, bar, songFrames)
                                             : renderKnownLength(engine, out, bar, songFrames, tailFrames);
    if (!out.failed()) bar.skip(blocks - (bar.blocksDone() - before));
    if (!out.finish(&error)) {
        result.error = "cannot write WAV file " + error;
        return result;
    }
    result.ok = true;
    result.framesWritten = frames;
    return result;
}

} // namespace

WavResult renderToWav(Engine& engine, const std::string& path, const CharWriter& progress, const Tail& tail) {
    ProgressBar bar(static_cast<int32_t>(renderBlockCount(engine, tail)), progress);
    return render(engine, path, bar, true, tail);
}

WavResult renderToWav(Engine& engine, const std::string& path, ProgressBar& bar, const Tail& tail) {
    return render(engine, path, bar, false, tail);
}

} // namespace velmora
