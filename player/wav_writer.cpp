#include "player/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/render.h"

namespace velmora {

namespace {

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes all of `bytes`, retrying short writes.
bool writeAll(int fd, const void* data, size_t bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd, p, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAt(int fd, off_t offset, uint32_t value) {
    uint8_t bytes[4];
    putU32(bytes, value);
    return ::pwrite(fd, bytes, 4, offset) == 4;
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

WavResult renderToWav(Engine& engine, const std::filesystem::path& path, const CharWriter& progress) {
    WavResult result;
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string pattern = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        result.error = path.string() + ": " + std::strerror(errno);
        return result;
    }
    const std::string temporary = pattern;
    ::fchmod(fd, 0644);

    int writeErrno = 0;
    uint8_t header[kWavHeaderSize];
    fillWavHeader(header, 1344000); // the template's lengths, patched at the end
    if (!writeAll(fd, header, sizeof header)) writeErrno = errno;

    ProgressBar bar(engine.clock.rowCount, progress);
    bar.start();
    int64_t frames = 0;
    renderSong(engine, [&](const int16_t* samples, int blockFrames) {
        frames += blockFrames;
        // Little-endian host: the samples are already in file order.
        if (writeErrno == 0 && !writeAll(fd, samples, static_cast<size_t>(blockFrames) * 4)) writeErrno = errno;
        bar.blockDone();
    });

    const uint32_t dataLength = static_cast<uint32_t>(frames * 4);
    if (writeErrno == 0 && (!writeAt(fd, 40, dataLength) || !writeAt(fd, 4, dataLength + 36))) writeErrno = errno;
    if (writeErrno == 0 && ::fsync(fd) != 0) writeErrno = errno;
    if (::close(fd) != 0 && writeErrno == 0) writeErrno = errno;
    if (writeErrno == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) writeErrno = errno;
    if (writeErrno != 0) {
        ::unlink(temporary.c_str());
        result.error = path.string() + ": " + std::strerror(writeErrno);
        return result;
    }
    result.ok = true;
    result.framesWritten = frames;
    return result;
}

} // namespace velmora
