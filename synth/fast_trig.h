#pragma once
// Single-precision sine and cosine that return exactly what math::sineF and
// math::cosineF return (the correctly rounded double result rounded to
// float), at a fraction of the cost. They evaluate the function in double to
// within a few units of the last place, then check that every double within
// 2^-40 (relative) of that value rounds to the same float. The correctly
// rounded result is within half a unit of the last place of the true value,
// so it lies in that interval and rounds to the same float. When the
// interval straddles a rounding boundary (about once in 2^16 calls), or the
// argument is outside |x| <= 2^20, the double form is called. Checked
// against it for every float in that range, of either sign.
#include <cstdint>

#include "synth/kernels.h"
#include "synth/scalar_math.h"

namespace velmora::math {

namespace trig {

// pi/2 = kHalfPi1 + kHalfPi2 + kHalfPi3; the first two hold 33 bits each, so
// n * kHalfPi1 and n * kHalfPi2 are exact for n < 2^20.
constexpr double kHalfPi1 = 0x1.921fb544p+0;
constexpr double kHalfPi2 = 0x1.0b4611a6p-34;
constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kLimit = 1048576.0;

// sin and cos of x (|x| <= 2^20), to a few units in the last place.
inline void sinCos(double x, double* s, double* c) {
    // The quadrant, rounded by the conversion instruction where there is one.
    const int64_t n = roundToInt64(x * kTwoOverPi);
    const double nd = static_cast<double>(n);
    const double r = ((x - nd * kHalfPi1) - nd * kHalfPi2) - nd * kHalfPi3;
    const double r2 = r * r;
    // Taylor series; |r| <= pi/4 + a little, so the first omitted terms are below 2^-60.
    const double sp =
        -1.0 / 6.0 +
        r2 * (1.0 / 120.0 +
              r2 * (-1.0 / 5040.0 +
                    r2 * (1.0 / 362880.0 + r2 * (-1.0 / 39916800.0 +
                                                 r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0 +
                                                                                  r2 * (1.0 / 355687428096000.0)))))));
    // r + r * (r2 * sp) would turn -0 into +0; the sine of a zero is that zero.
    const double sr = r == 0.0 ? r : r + r * (r2 * sp);
    const double cp =
        -0.5 +
        r2 * (1.0 / 24.0 +
              r2 * (-1.0 / 720.0 +
                    r2 * (1.0 / 40320.0 +
                          r2 * (-1.0 / 3628800.0 + r2 * (1.0 / 479001600.0 + r2 * (-1.0 / 87178291200.0 +
                                                                                   r2 * (1.0 / 20922789888000.0)))))));
    const double cr = 1.0 + r2 * cp;
    switch (n & 3) {
    case 0:
        *s = sr;
        *c = cr;
        break;
    case 1:
        *s = cr;
        *c = -sr;
        break;
    case 2:
        *s = -sr;
        *c = -cr;
        break;
    default:
        *s = -cr;
        *c = sr;
        break;
    }
}

// The float v rounds to, when every value within 2^-40 of v rounds to it.
inline bool roundsSafely(double v, float* out) {
    const float low = static_cast<float>(v * (1.0 - 0x1p-40));
    const float high = static_cast<float>(v * (1.0 + 0x1p-40));
    if (low != high) return false;
    *out = static_cast<float>(v);
    return true;
}

} // namespace trig

// Equal to math::sineF (x).
inline float sineFloat(float x) {
    const double d = static_cast<double>(x);
    if (absoluteD(d) <= trig::kLimit) {
        double s = 0.0, c = 0.0;
        trig::sinCos(d, &s, &c);
        float result = 0.0f;
        if (trig::roundsSafely(s, &result)) return result;
    }
    return sineF(x);
}

// Equal to math::cosineF (x).
inline float cosineFloat(float x) {
    const double d = static_cast<double>(x);
    if (absoluteD(d) <= trig::kLimit) {
        double s = 0.0, c = 0.0;
        trig::sinCos(d, &s, &c);
        float result = 0.0f;
        if (trig::roundsSafely(c, &result)) return result;
    }
    return cosineF(x);
}

// Both at once: *sine = math::sineF (x), *cosine = math::cosineF (x).
inline void sineCosineFloat(float x, float* sine, float* cosine) {
    const double d = static_cast<double>(x);
    if (absoluteD(d) <= trig::kLimit) {
        double s = 0.0, c = 0.0;
        trig::sinCos(d, &s, &c);
        if (trig::roundsSafely(s, sine) && trig::roundsSafely(c, cosine)) return;
    }
    *sine = sineF(x);
    *cosine = cosineF(x);
}

} // namespace velmora::math
