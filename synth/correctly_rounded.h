#pragma once
// Sine, cosine, arctangent, base-2 exponential and base-2 logarithm of a
// double, correctly rounded: each returns the exact value rounded to the
// nearest double (ties to even) for every argument, so every platform and
// compiler gives the same bits. Special cases: the sign of a zero carries
// through sine and arctangent; sine and cosine of an infinity are NaN;
// arctangent of +-inf is +-pi/2 rounded; exp2 overflows to +inf and
// underflows through the subnormals to +0; log2 of +-0 is -inf and of a
// negative number NaN; a NaN argument gives a NaN.
//
// Each function first evaluates in double-double arithmetic with a known
// error bound and returns when every value within that bound rounds to the
// same double; otherwise (rarely) it evaluates again in 320-bit fixed point.
// Sine and cosine try a cheaper stage in plain double arithmetic before the
// double-double one, which decides about 99 % of the engine's arguments.
namespace velmora::math {

double correctlyRoundedSine(double x);
double correctlyRoundedCosine(double x);
double correctlyRoundedArctangent(double x);
double correctlyRoundedExp2(double x);
double correctlyRoundedLog2(double x);

namespace correctly_rounded_detail {
// The 320-bit evaluations alone, for finite arguments outside the ranges that
// the functions above answer without evaluating (tiny arguments, exact
// powers of two for log2, overflow and underflow of exp2). Exposed so that
// the tests can check them on their own.
double sineInFixedPoint(double x);
double cosineInFixedPoint(double x);
double arctangentInFixedPoint(double x);
double exp2InFixedPoint(double x);
double log2InFixedPoint(double x);
// The plain-double first stage of sine and cosine on its own: for
// 2^-27 <= x <= 2^23, sin(x + quarterOffset pi/2) as high + low, within
// sineFirstStageBound() of the exact value.
void sineFirstStage(double x, int quarterOffset, double* high, double* low);
double sineFirstStageBound();
} // namespace correctly_rounded_detail

} // namespace velmora::math
