#pragma once
// The engine's own scalar math. Every function has a double form and a
// single form that widens its arguments, calls the double form and rounds
// the result to float. Callers pick the form the arithmetic calls for; the
// names say which one they get. Sine, cosine, arctangent and the power are
// built on correctly rounded functions (synth/correctly_rounded.h), so they
// give the same bits on every platform; floor, square root and remainder are
// exact IEEE operations.
#include <cmath>
#include <cstdint>

#include "synth/correctly_rounded.h"
#include "synth/sine_batch.h"

namespace velmora::math {

// Largest integer not above x, computed as round-half-even(2x - 0.5) >> 1
// (arithmetic shift). Exact for |x| < 2^30.
inline double floorD(double x) {
    const double twice = 2.0 * x - 0.5;
    const int64_t rounded = static_cast<int64_t>(std::nearbyint(twice));
    return static_cast<double>(rounded >> 1);
}
inline float floorF(float x) { return static_cast<float>(floorD(static_cast<double>(x))); }

#if defined(VELMORA_BENCHMARK_LIBRARY_SINE)
// Benchmark builds only (CMake option VELMORA_BENCHMARK_LIBRARY_SINE): the C
// library's sine and cosine, to measure what the correctly rounded ones
// cost. Their output differs by platform.
inline double sineD(double x) { return std::sin(x); }
inline double cosineD(double x) { return std::cos(x); }
inline void sinesD(const double* x, double* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = std::sin(x[i]);
}
#else
inline double sineD(double x) { return correctlyRoundedSine(x); }
inline double cosineD(double x) { return correctlyRoundedCosine(x); }
// out[i] = sineD(x[i]) for i < count, several at once.
inline void sinesD(const double* x, double* out, int count) { sineBatch(x, out, count); }
#endif
inline float sineF(float x) { return static_cast<float>(sineD(static_cast<double>(x))); }
inline float cosineF(float x) { return static_cast<float>(cosineD(static_cast<double>(x))); }
inline double squareRootD(double x) { return std::sqrt(x); }
inline float squareRootF(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
inline double arctangentD(double x) { return correctlyRoundedArctangent(x); }
inline float arctangentF(float x) { return static_cast<float>(arctangentD(static_cast<double>(x))); }

// 0 for a base of 0 whatever the exponent (also 0^0); otherwise
// 2^(exponent * log2 base), each step rounded to a double. A negative base
// gives a NaN.
inline double powerD(double base, double exponent) {
    if (base == 0.0) return 0.0;
    return correctlyRoundedExp2(exponent * correctlyRoundedLog2(base));
}
inline float powerF(float base, float exponent) {
    return static_cast<float>(powerD(static_cast<double>(base), static_cast<double>(exponent)));
}

// x - y * trunc(x / y), exact, sign of x.
inline double remainderD(double x, double y) { return std::fmod(x, y); }
inline float remainderF(float x, float y) {
    return static_cast<float>(std::fmod(static_cast<double>(x), static_cast<double>(y)));
}

inline double absoluteD(double x) { return std::fabs(x); }
inline float absoluteF(float x) { return std::fabs(x); }
inline int32_t absoluteI(int32_t x) { return x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x; }

// Float to integer, toward zero. Callers that need 32 bits take the low word.
inline int64_t truncateToInt(double x) { return static_cast<int64_t>(x); }
inline int32_t truncateToInt32(double x) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x))));
}

// The float nearest to 1e-24, added to stored values so decays never turn denormal.
constexpr double kAntiDenormal = 1.0000000195414814e-24;

} // namespace velmora::math
