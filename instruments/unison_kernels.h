#pragma once
// The unison voice's per-sample loops over its copies, in two versions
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

// The saw shape of copies 0..count-1: the phase's distance above its floor,
// centred on 0.
inline void sawValuesScalar(const double* phases, int count, double* out) {
    for (int k = 0; k < count; ++k) out[k] = (phases[k] - math::floorFast(phases[k])) - 0.5;
}

// The square shape: +1 in the first half of each cycle of the phase rounded
// to float, -1 in the second (the comparison is with the double phase).
inline void squareValuesScalar(const double* phases, int count, double* out) {
    for (int k = 0; k < count; ++k) {
        const double whole = math::floorFast(static_cast<double>(static_cast<float>(phases[k])));
        out[k] = phases[k] - whole < 0.5 ? 1.0 : -1.0;
    }
}

#if VELMORA_HAS_SSE2_KERNELS
// floorFast of both lanes through the 32-bit conversion, which rounds as the
// 64-bit one does: exact while |2x - 0.5| < 2^30 in both lanes, which
// *inRange reports (false for NaN); the lanes are then not to be used.
inline __m128d floorFastPairSse2(__m128d x, bool* inRange) {
    const __m128d twiceLess = _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(2.0), x), _mm_set1_pd(0.5));
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), twiceLess);
    *inRange = _mm_movemask_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(0x1p30))) == 3;
    return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_cvtpd_epi32(twiceLess), 1));
}

// Two copies per operation; a pair with a phase out of the conversion's
// range, and an odd last copy, go through the scalar twin.
inline void sawValuesSse2(const double* phases, int count, double* out) {
    int k = 0;
    for (; k + 1 < count; k += 2) {
        const __m128d phase = _mm_loadu_pd(phases + k);
        bool inRange = false;
        const __m128d whole = floorFastPairSse2(phase, &inRange);
        if (inRange)
            _mm_storeu_pd(out + k, _mm_sub_pd(_mm_sub_pd(phase, whole), _mm_set1_pd(0.5)));
        else
            sawValuesScalar(phases + k, 2, out + k);
    }
    if (k < count) sawValuesScalar(phases + k, 1, out + k);
}

inline void squareValuesSse2(const double* phases, int count, double* out) {
    int k = 0;
    for (; k + 1 < count; k += 2) {
        const __m128d phase = _mm_loadu_pd(phases + k);
        bool inRange = false;
        const __m128d whole = floorFastPairSse2(_mm_cvtps_pd(_mm_cvtpd_ps(phase)), &inRange);
        if (inRange) {
            const __m128d low = _mm_cmplt_pd(_mm_sub_pd(phase, whole), _mm_set1_pd(0.5));
            const __m128d one = _mm_set1_pd(1.0);
            _mm_storeu_pd(out + k, _mm_or_pd(_mm_and_pd(low, one), _mm_andnot_pd(low, _mm_set1_pd(-1.0))));
        } else {
            squareValuesScalar(phases + k, 2, out + k);
        }
    }
    if (k < count) squareValuesScalar(phases + k, 1, out + k);
}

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

inline void sawValues(const double* phases, int count, double* out) {
#if VELMORA_SSE2_KERNELS
    sawValuesSse2(phases, count, out);
#else
    sawValuesScalar(phases, count, out);
#endif
}

inline void squareValues(const double* phases, int count, double* out) {
#if VELMORA_SSE2_KERNELS
    squareValuesSse2(phases, count, out);
#else
    squareValuesScalar(phases, count, out);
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
