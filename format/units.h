#pragma once
// The engine's units: everything runs at 44100 frames per second, song time
// is counted in rows, and parameter bytes scale into times and fractions.
#include <cstdint>

namespace velmora {

constexpr int kSampleRate = 44100;
// Frames in a minute: a row lasts kFramesPerMinute / (bpm x rows per beat) frames.
constexpr uint32_t kFramesPerMinute = 60u * kSampleRate;
// Attack, decay and release bytes count in 10 ms steps, hold bytes in 100 ms steps.
constexpr int kEnvelopeStepFrames = 441;
constexpr int kHoldStepFrames = 4410;

// A parameter byte as a fraction 0..1, in double precision.
inline double byteUnit(uint8_t b) { return static_cast<double>(b) / 255.0; }

} // namespace velmora
