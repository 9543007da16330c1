#pragma once
// The mix pass's route addition: destination += gain * source, sample by
// sample, in double precision and rounded to float once per sample; and the
// same addition into a buffer that is still silent, which stores
// 0 + gain * source without reading it (the sum with +0 turns -0 into +0).
// The plain scalar twins are the reference; the SSE2 versions do the same
// operations on two samples per instruction.
#include <cstddef>

#include "synth/kernels.h"

namespace velmora {

inline void addScaledScalar(float* destination, const float* source, float gain, size_t samples) {
    const double g = static_cast<double>(gain);
    for (size_t s = 0; s < samples; ++s)
        destination[s] = static_cast<float>(static_cast<double>(destination[s]) + g * static_cast<double>(source[s]));
}

inline void storeScaledScalar(float* destination, const float* source, float gain, size_t samples) {
    const double g = static_cast<double>(gain);
    for (size_t s = 0; s < samples; ++s) destination[s] = static_cast<float>(0.0 + g * static_cast<double>(source[s]));
}

#if VELMORA_HAS_SSE2_KERNELS
inline void addScaledSse2(float* destination, const float* source, float gain, size_t samples) {
    const __m128d g = _mm_set1_pd(static_cast<double>(gain));
    size_t s = 0;
    for (; s + 4 <= samples; s += 4) {
        const __m128 d = _mm_loadu_ps(destination + s);
        const __m128 x = _mm_loadu_ps(source + s);
        const __m128d low = _mm_add_pd(_mm_cvtps_pd(d), _mm_mul_pd(g, _mm_cvtps_pd(x)));
        const __m128d high =
            _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(d, d)), _mm_mul_pd(g, _mm_cvtps_pd(_mm_movehl_ps(x, x))));
        _mm_storeu_ps(destination + s, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
    }
    addScaledScalar(destination + s, source + s, gain, samples - s);
}

inline void storeScaledSse2(float* destination, const float* source, float gain, size_t samples) {
    const __m128d g = _mm_set1_pd(static_cast<double>(gain));
    const __m128d zero = _mm_setzero_pd();
    size_t s = 0;
    for (; s + 4 <= samples; s += 4) {
        const __m128 x = _mm_loadu_ps(source + s);
        const __m128d low = _mm_add_pd(zero, _mm_mul_pd(g, _mm_cvtps_pd(x)));
        const __m128d high = _mm_add_pd(zero, _mm_mul_pd(g, _mm_cvtps_pd(_mm_movehl_ps(x, x))));
        _mm_storeu_ps(destination + s, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
    }
    storeScaledScalar(destination + s, source + s, gain, samples - s);
}
#endif

inline void addScaled(float* destination, const float* source, float gain, size_t samples) {
#if VELMORA_SSE2_KERNELS
    addScaledSse2(destination, source, gain, samples);
#else
    addScaledScalar(destination, source, gain, samples);
#endif
}

inline void storeScaled(float* destination, const float* source, float gain, size_t samples) {
#if VELMORA_SSE2_KERNELS
    storeScaledSse2(destination, source, gain, samples);
#else
    storeScaledScalar(destination, source, gain, samples);
#endif
}

} // namespace velmora
