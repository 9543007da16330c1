#include "player/wav_writer.h"

#include <cstring>
#include <limits>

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

WavResult renderToWav(Engine& engine, const std::string& path, const CharWriter& progress) {
    WavResult result;
    // The lengths are known before rendering, so the header is final from
    // the start and a stream is written front to back.
    const int64_t expectedFrames = songFrameCount(engine);
    constexpr int64_t kMaxDataLength = std::numeric_limits<uint32_t>::max() - 36;
    if (expectedFrames * 4 > kMaxDataLength) {
        result.error = "cannot write WAV file " + (path == "-" ? std::string("standard output") : path) +
                       ": the song (" + std::to_string(expectedFrames) + " frames) is too long for a WAV file";
        return result;
    }
    if (!renderThreadsStart(engine, &result.error)) return result;
    OutputFile out;
    std::string error;
    if (!out.open(path, &error)) {
        result.error = "cannot write WAV file " + error;
        return result;
    }

    uint8_t header[kWavHeaderSize];
    fillWavHeader(header, static_cast<uint32_t>(expectedFrames * 4));
    out.write(header, sizeof header);

    ProgressBar bar(engine.clock().rowCount, progress);
    bar.start();
    int64_t frames = 0;
    renderSong(engine, [&](const int16_t* samples, int blockFrames) {
        // Little-endian host: the samples are already in file order.
        // Nothing more can be written: end the song at this row.
        if (!out.write(samples, static_cast<size_t>(blockFrames) * 4)) return false;
        frames += blockFrames;
        bar.blockDone();
        return true;
    });

    if (!out.failed() && frames != expectedFrames && out.seekable()) {
        uint8_t lengths[kWavHeaderSize];
        fillWavHeader(lengths, static_cast<uint32_t>(frames * 4));
        out.writeAt(0, lengths, sizeof lengths);
    }
    if (!out.finish(&error)) {
        result.error = "cannot write WAV file " + error;
        return result;
    }
    result.ok = true;
    result.framesWritten = frames;
    return result;
}

} // namespace velmora
