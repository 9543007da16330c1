#pragma once
// The unison voice's two per-sample loops over its copies, in two versions
// that give the same bits: a plain scalar one, the reference, and one that
// does two copies per SSE2 operation (each lane performs the scalar
// operations in the scalar order). Inline, as they sit in the voice's
// innermost loop.
#include "synth/kernels.h"

namespace velmora::unison {

// part[k] = ((v1[k] l1 + v2[k] l2) + v3[k] l3) / 3 x pan[k], for each side and
// copy k < count.
struct CopyMix {
    const double* values[3] = {}; // each oscillator's shape values, one per copy
    double levels[3] = {};
    const double* panLeft = nullptr;
    const double* panRight = nullptr;
    int count = 0;
    double* partLeft = nullptr;
    double* partRight = nullptr;
};

inline void mixCopiesScalar(const CopyMix& mix) {
    for (int k = 0; k < mix.count; ++k) {
        const double weighted =
            (mix.values[0][k] * mix.levels[0] + mix.values[1][k] * mix.levels[1]) + mix.values[2][k] * mix.levels[2];
        const double mixed = weighted / 3.0;
        mix.partLeft[k] = mixed * mix.panLeft[k];
        mix.partRight[k] = mixed * mix.panRight[k];
    }
}

// phases[k] += increment + offsets[k], for copy k < count.
inline void stepPhasesScalar(double* phases, double increment, const double* offsets, int count) {
    for (int k = 0; k < count; ++k) phases[k] = phases[k] + (increment + offsets[k]);
}

#if VELMORA_HAS_SSE2_KERNELS
// With an odd count the last pair's second lane is computed and not used:
// every array of `mix` then has room for count + 1 entries, and entry count
// of the parts is overwritten.
inline void mixCopiesSse2(const CopyMix& mix) {
    const __m128d levels0 = _mm_set1_pd(mix.levels[0]);
    const __m128d levels1 = _mm_set1_pd(mix.levels[1]);
    const __m128d levels2 = _mm_set1_pd(mix.levels[2]);
    const __m128d three = _mm_set1_pd(3.0);
    for (int k = 0; k < mix.count; k += 2) {
        const __m128d weighted = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_loadu_pd(mix.values[0] + k), levels0),
                                                       _mm_mul_pd(_mm_loadu_pd(mix.values[1] + k), levels1)),
                                            _mm_mul_pd(_mm_loadu_pd(mix.values[2] + k), levels2));
        const __m128d mixed = _mm_div_pd(weighted, three);
        _mm_storeu_pd(mix.partLeft + k, _mm_mul_pd(mixed, _mm_loadu_pd(mix.panLeft + k)));
        _mm_storeu_pd(mix.partRight + k, _mm_mul_pd(mixed, _mm_loadu_pd(mix.panRight + k)));
    }
}

inline void stepPhasesSse2(double* phases, double increment, const double* offsets, int count) {
    const __m128d step = _mm_set1_pd(increment);
    int k = 0;
    for (; k + 1 < count; k += 2)
        _mm_storeu_pd(phases + k, _mm_add_pd(_mm_loadu_pd(phases + k), _mm_add_pd(step, _mm_loadu_pd(offsets + k))));
    if (k < count)
        _mm_store_sd(phases + k, _mm_add_sd(_mm_load_sd(phases + k), _mm_add_sd(step, _mm_load_sd(offsets + k))));
}
#endif

inline void mixCopies(const CopyMix& mix) {
#if VELMORA_SSE2_KERNELS
    mixCopiesSse2(mix);
#else
    mixCopiesScalar(mix);
#endif
}

inline void stepPhases(double* phases, double increment, const double* offsets, int count) {
#if VELMORA_SSE2_KERNELS
    stepPhasesSse2(phases, increment, offsets, count);
#else
    stepPhasesScalar(phases, increment, offsets, count);
#endif
}

} // namespace velmora::unison
