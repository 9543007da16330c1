#pragma once
// The reverb's block kernel in its two versions, defined in reverb.cpp: a
// plain scalar one, the reference, and one that runs both sides of two combs
// in one SSE operation. Both compute in single precision and read denormal
// operands as zero (keeping their sign); results are not flushed. They give
// the same bits, NaN payloads included when every NaN in play is the same.
#include <cstdint>

#include "effects/reverb.h"
#include "synth/kernels.h"

namespace velmora {

// One render call's work: the buffer, the derived settings and the state.
struct ReverbBlock {
    float* buffer = nullptr; // frames interleaved stereo frames, processed in place
    int frames = 0;
    float gain = 0.0f;
    bool silentInput = false; // take the input as silence (a render gain of 0)
    float damping = 0.0f, combFeedback = 0.0f, allPassFeedback = 0.0f, dry = 0.0f, wet = 0.0f;
    // Each line holds its stage's length of frames, left at 2p and right at 2p + 1.
    float* combLines[Reverb::kCombs] = {};
    float* allPassLines[Reverb::kAllPasses] = {};
    float* stores = nullptr; // 2 x kCombs, comb k left at 2k, right at 2k + 1; 16-byte aligned
    int32_t* positions = nullptr; // kCombs + kAllPasses
};

void processReverbBlockScalar(const ReverbBlock& block);

#if VELMORA_HAS_SSE2_KERNELS
// Sets the processor's denormals-are-zero bit for its arithmetic and restores
// the control word afterwards.
void processReverbBlockSse2(const ReverbBlock& block);
#endif

} // namespace velmora
