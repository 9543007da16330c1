#pragma once
// Which version of the vector kernels a build runs, and the rounding
// conversion that several of them share.
//
// Every kernel written with SSE2 intrinsics has a plain scalar twin beside it
// that performs the same operations in the same order and gives the same
// bits. The twin is the readable reference and what other processors run; a
// build with VELMORA_PORTABLE_KERNELS runs it on x86 as well. Where SSE2 is
// available both versions are compiled, so that the tests can hold one
// against the other.
#include <cmath>
#include <cstdint>

// The 64-bit conversion instruction exists in 64-bit mode only.
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define VELMORA_HAS_SSE2_KERNELS 1
#else
#define VELMORA_HAS_SSE2_KERNELS 0
#endif

#if VELMORA_HAS_SSE2_KERNELS && !defined(VELMORA_PORTABLE_KERNELS)
#define VELMORA_SSE2_KERNELS 1
#else
#define VELMORA_SSE2_KERNELS 0
#endif

// Some kernels also have an AVX2 version (compiled with a target attribute
// beside the baseline code) that runs where processorHasAvx2().
#if VELMORA_HAS_SSE2_KERNELS && defined(__GNUC__)
#define VELMORA_HAS_AVX2_KERNELS 1
#else
#define VELMORA_HAS_AVX2_KERNELS 0
#endif

// Vector kernels that run a loop over a block are kept whole and out of
// line: GCC 12.2 at -O2 has deleted an inlined call from a restructured
// loop of that kind.
#if defined(__clang__)
#define VELMORA_KEEP_WHOLE __attribute__((noinline))
#else
#define VELMORA_KEEP_WHOLE __attribute__((noipa))
#endif

namespace velmora::math {

#if VELMORA_HAS_AVX2_KERNELS
// Whether this processor runs AVX2 instructions (asked once per process).
inline bool processorHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// x rounded to the nearest integer, ties to even (the rounding mode the
// engine always runs in). NaN and values outside the 64-bit range give
// INT64_MIN, as the conversion instruction does ("integer indefinite").
inline int64_t roundToInt64Scalar(double x) {
    if (!(x >= -0x1p63 && x < 0x1p63)) return INT64_MIN;
    return static_cast<int64_t>(std::nearbyint(x));
}

#if VELMORA_HAS_SSE2_KERNELS
inline int64_t roundToInt64Sse2(double x) { return _mm_cvtsd_si64(_mm_set_sd(x)); }
#endif

inline int64_t roundToInt64(double x) {
#if VELMORA_SSE2_KERNELS
    return roundToInt64Sse2(x);
#else
    return roundToInt64Scalar(x);
#endif
}

// math::floorD with the rounding done by roundToInt64: round-half-even
// (2x - 0.5) shifted right by one bit. The same value as floorD for every x
// floorD is exact for, and a defined one (from INT64_MIN) for NaN and values
// beyond the 64-bit range.
inline double floorFast(double x) { return static_cast<double>(roundToInt64(2.0 * x - 0.5) >> 1); }

} // namespace velmora::math
