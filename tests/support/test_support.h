#pragma once
// Helpers shared by the tests: build a device body, render an image or a
// device, hash the output.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "synth/device.h"
#include "tools/songbuilder/song_builder.h"

namespace velmora::test {

// Loads an image that must be valid (fails the test otherwise).
std::unique_ptr<Engine> loadOrFail(const std::vector<uint8_t>& image, const EngineOptions& options = {});

// Renders the whole song as renderSong does; returns the 16-bit samples.
std::vector<int16_t> renderPcm(const std::vector<uint8_t>& image, const EngineOptions& options = {});

// Renders `frames` frames in one mix pass after `rows` row advances; the raw floats.
std::vector<float> mixFrames(Engine& engine, int frames);

// FNV-1a 64 of the samples' little-endian bytes, as 16 hex digits.
std::string hashPcm(const std::vector<int16_t>& samples);
std::string hashFloats(const std::vector<float>& samples);

// The largest DC offset of any window of `windowFrames` consecutive frames of
// interleaved stereo samples, in either channel: |mean| / 32768. The whole
// input when it is shorter than one window.
double maxDcOffset(const int16_t* samples, size_t frames, size_t windowFrames);

// Row-major rows (each `width` bytes) to the column-major body a device
// constructor reads; a short row ends in zeros.
std::vector<uint8_t> columnMajor(const std::vector<std::vector<uint8_t>>& rows, int width);

// Renders `frames` frames of `device` into a fresh buffer filled with 7.0f, so
// output the device leaves alone shows; `produced` receives render's result.
std::vector<float> renderMarked(Device& device, int frames, bool* produced = nullptr);

// Reads two pipes (a child's standard output and error) until both close,
// appending what comes to `out` and `err`, and closes them.
void drainPipes(int outFd, int errFd, std::string* out, std::string* err);

// A one-device song: the device routed into the master bus at full gain.
builder::SongPlan singleDeviceSong(const builder::DevicePlan& device, int32_t rowCount);

} // namespace velmora::test
