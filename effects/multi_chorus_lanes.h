#pragma once
// One chorus voice over a run of frames: the swept delay, the read between
// two neighbours of the voice's line, the output added to the channel's sum
// and the feedback written back. Three versions give the same bits: the
// plain scalar one (the reference, and what other processors and portable
// builds run), one with SSE2 (two frames per operation) and one with AVX2
// (four frames), chosen at run time where the processor has it. Each lane
// performs the scalar operations in the scalar order.
//
// Frames, not voices, go into the lanes: a frame's reads may need what the
// frames just before it wrote (a delay below the lane count), and then the
// vector versions take those frames one by one as the scalar version does.
#include <cstdint>

#include "format/units.h"
#include "synth/kernels.h"

namespace velmora::chorus {

constexpr int kLineLength = 2 * kSampleRate;
// Frames per run: the device works through its block this many at a time.
constexpr int kRunFrames = 64;

// A channel's values for one run, shared by its voices. The levels, depth
// and base are held as floats and used widened. (Held as doubles, GCC 12.2
// at -O2 stored a pair of them from the quotients unrounded: it vectorized
// double(float(a / 255.0)) and double(float(b / 255.0)) into one division
// and left out the narrowing.)
struct ChannelRun {
    int frames = 0; // at most kRunFrames
    float wet = 0.0f;
    float feedback = 0.0f;
    double input[kRunFrames] = {}; // the channel's samples, widened
    double dry[kRunFrames] = {}; // input x dry level
    // The outputs of the voices run so far, added in voice order: start at 0.
    float sum[kRunFrames] = {};
};

// One voice on one channel. `sines` holds the sweep's sine for each frame.
struct VoiceRun {
    float depth = 0.0f;
    float base = 0.0f;
    const double* sines = nullptr;
    float* line = nullptr; // kLineLength samples
    int32_t write = 0; // advanced by the run
};

// Which version runs; the tests compare each with the scalar one.
enum class Kernel { fastest, scalar, sse2, avx2 };

// Whether this build and processor have `kernel` (fastest and scalar always).
bool hasKernel(Kernel kernel);

// For every frame of the run: y = the voice's output, run.sum += y, and
// the line's write position gets y x feedback + input.
void runVoiceScalar(ChannelRun& run, VoiceRun& voice);
#if VELMORA_HAS_SSE2_KERNELS
void runVoiceSse2(ChannelRun& run, VoiceRun& voice);
#endif
#if VELMORA_HAS_AVX2_KERNELS
// Only where hasKernel(Kernel::avx2).
void runVoiceAvx2(ChannelRun& run, VoiceRun& voice);
#endif

// `kernel` where hasKernel(kernel), else the fastest.
void runVoice(Kernel kernel, ChannelRun& run, VoiceRun& voice);

} // namespace velmora::chorus
