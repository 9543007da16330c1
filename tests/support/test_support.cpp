/*
 * Test helpers shared across suites. They load images into an engine, render whole songs to
 * interleaved 16-bit PCM, drain a child process's two output pipes and measure the largest
 * windowed DC offset. They also lay out device bodies column-major and hash sample buffers into
 * 16-digit hex strings for golden comparisons.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include "engine/render.h"

namespace velmora::test {

// A load failure records a non-fatal test failure with the error's byte offset and message and
// still returns, so callers must handle a null engine. Mix buffers are allocated only for a loaded
// engine.
std::unique_ptr<Engine> loadOrFail(const std::vector<uint8_t>& image, const EngineOptions& options) {
    LoadError error;
    auto engine = Engine::load(image.data(), image.size(), options, &error);
    EXPECT_NE(engine, nullptr) << "byte " << error.offset << ": " << error.message;
    if (engine) engine->allocateMixBuffers();
    return engine;
}

std::vector<int16_t> renderPcm(const std::vector<uint8_t>& image, const EngineOptions& options) {
    std::vector<int16_t> pcm;
    auto engine = loadOrFail(image, options);
    if (!engine) return pcm;
    // Each block holds 2 x frames interleaved samples, appended in order. A failed load yields an
    // empty vector.
    renderSong(*engine, [&](const int16_t* samples, int frames) {
        pcm.insert(pcm.end(), samples, samples + 2 * static_cast<size_t>(frames));
        return true;
    });
    return pcm;
}

void drainPipes(int outFd, int errFd, std::string* out, std::string* err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    // Both pipes are polled together, so neither stalls while the loop waits on the other. poll
    // ignores a descriptor set to -1. The loop ends once both have reached end of file or a read
    // error, or when poll fails.
    for (int open = 2; open > 0 && ::poll(fds, 2, -1) > 0;) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::close(outFd);
    ::close(errFd);
}

double maxDcOffset(const int16_t* samples, size_t frames, size_t windowFrames) {
    const size_t window = std::min(frames, windowFrames);
    // With zero frames no window fits, and the result is 0.
    if (window == 0) return 0.0;
    int64_t largest = 0; // the largest |sum| of a window, exact in integers
    for (size_t channel = 0; channel < 2; ++channel) {
        int64_t sum = 0;
        for (size_t i = 0; i < frames; ++i) {
            sum += samples[2 * i + channel];
            if (i >= window) sum -= samples[2 * (i - window) + channel];
            // Only full windows count. A window of 4 over one channel held at 16384 sums to 65536,
            // giving 65536 / 4 / 32768 = 0.5.
            if (i + 1 >= window) largest = std::max(largest, sum < 0 ? -sum : sum);
        }
    }
    return static_cast<double>(largest) / static_cast<double>(window) / 32768.0;
}

std::vector<uint8_t> columnMajor(const std::vector<std::vector<uint8_t>>& rows, int width) {
    std::vector<uint8_t> body(rows.size() * static_cast<size_t>(width), 0);
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < width && c < static_cast<int>(rows[r].size()); ++c)
            body[static_cast<size_t>(c) * rows.size() + r] = rows[r][static_cast<size_t>(c)];
    return body;
}

std::vector<float> renderMarked(Device& device, int frames, bool* produced) {
    // The 7.0 prefill lets a test tell samples the device left untouched from those it wrote.
    std::vector<float> out(2 * static_cast<size_t>(frames), 7.0f);
    const bool result = device.render(out.data(), frames, 1.0f);
    if (produced) *produced = result;
    return out;
}

std::vector<float> mixFrames(Engine& engine, int frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    engine.mixBlock(out.data(), frames);
    return out;
}

namespace {
std::string fnv(const uint8_t* bytes, size_t size) {
    // 64-bit FNV-1a, xor then multiply per byte, printed as 16 lowercase hex digits plus the
    // terminating NUL.
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}
} // namespace

std::string hashPcm(const std::vector<int16_t>& samples) {
    // Hashes raw bytes, so the result depends on host byte order and exact bit patterns; for
    // floats, -0.0 and 0.0 differ.
    return fnv(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * sizeof(int16_t));
}

std::string hashFloats(const std::vector<float>& samples) {
    return fnv(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * sizeof(float));
}

builder::SongPlan singleDeviceSong(const builder::DevicePlan& device, int32_t rowCount) {
    builder::SongPlan song;
    song.bpm = 142;
    song.rowsPerBeat = 4;
    song.rowCount = rowCount;
    song.devices.push_back(device);
    // Device 1 is routed straight to node 0 at gain 255.
    song.routes.push_back({1, 0, 255});
    return song;
}

} // namespace velmora::test
