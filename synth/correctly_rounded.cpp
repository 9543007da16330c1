#include "synth/correctly_rounded.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "synth/correctly_rounded_tables.h"
#include "synth/sine_batch.h"

#if VELMORA_HAS_AVX2_KERNELS
#include <immintrin.h>
#endif

// Arithmetic notes. Every operation below is a plain IEEE double operation
// rounded to nearest (the build forbids contraction into fused
// multiply-adds), so the results do not depend on the compiler or the
// processor. The error bounds quoted in the comments are relative to the
// result unless they say otherwise; each fast path tests against a bound a
// few times larger than its analysis gives. The fixed-point path carries
// 320 fraction bits, far more than the hardest cases of these functions
// need (they are decided within about 2^-120 of the result).

namespace velmora::math {

using namespace correctly_rounded_detail;

namespace {

using Wide = unsigned __int128;

// The small helpers of the fast paths are worth inlining into every caller.
#if defined(__GNUC__)
#define VELMORA_INLINE_ALWAYS inline __attribute__((always_inline))
#define VELMORA_NOINLINE __attribute__((noinline))
#else
#define VELMORA_INLINE_ALWAYS inline
#define VELMORA_NOINLINE
#endif

uint64_t bitsOf(double x) {
    uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double fromBits(uint64_t b) {
    double x = 0.0;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// 2^e for -1022 <= e <= 1023.
double powerOfTwo(int e) { return fromBits(static_cast<uint64_t>(e + 1023) << 52); }

constexpr double kSmallestSubnormal = 0x1p-1074;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// x rounded to the nearest integer, ties to even, for |x| < 2^51: adding
// 1.5 * 2^52 leaves no fraction bits (and calls no library function).
VELMORA_INLINE_ALWAYS double roundToInteger(double x) {
    constexpr double kShift = 0x1.8p52;
    return (x + kShift) - kShift;
}

// ---------------------------------------------------------------------------
// Double-double arithmetic (exact transformations without fused operations).

VELMORA_INLINE_ALWAYS DoubleDouble twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Needs |a| >= |b| or a = 0.
VELMORA_INLINE_ALWAYS DoubleDouble fastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a = high + low with 26-bit halves.
VELMORA_INLINE_ALWAYS void split(double a, double* high, double* low) {
    const double c = 134217729.0 * a; // 2^27 + 1
    *high = c - (c - a);
    *low = a - *high;
}

// a * b exactly, as the rounded product and its error.
VELMORA_INLINE_ALWAYS DoubleDouble twoProduct(double a, double b) {
    const double p = a * b;
    double ah = 0.0, al = 0.0, bh = 0.0, bl = 0.0;
    split(a, &ah, &al);
    split(b, &bh, &bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// The double nearest to every value within error of high + low, when there
// is one. The low part may be a few units of high's last place: its sum
// with the error is then still rounded far below the error.
VELMORA_INLINE_ALWAYS bool roundsUniquely(double high, double low, double error, double* out) {
    const double up = high + (low + error);
    const double down = high + (low - error);
    if (up != down) return false;
    *out = up;
    return true;
}

// ---------------------------------------------------------------------------
// Fixed point: sign and magnitude, word[0] the integer part, words 1..5 the
// 320 fraction bits. Products truncate; the callers' values stay below 2^64.

bool isZero(const Fixed& a) {
    for (uint64_t w : a.word)
        if (w != 0) return false;
    return true;
}

bool magnitudeLess(const Fixed& a, const Fixed& b) {
    for (int i = 0; i < kFixedWords; ++i)
        if (a.word[i] != b.word[i]) return a.word[i] < b.word[i];
    return false;
}

Fixed addMagnitudes(const Fixed& a, const Fixed& b) {
    Fixed r = {};
    uint64_t carry = 0;
    for (int i = kFixedWords - 1; i >= 0; --i) {
        const Wide t = static_cast<Wide>(a.word[i]) + b.word[i] + carry;
        r.word[i] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
    }
    return r;
}

// |a| - |b| for |a| >= |b|.
Fixed subtractMagnitudes(const Fixed& a, const Fixed& b) {
    Fixed r = {};
    uint64_t borrow = 0;
    for (int i = kFixedWords - 1; i >= 0; --i) {
        const uint64_t d = a.word[i] - b.word[i];
        const uint64_t nextBorrow = (a.word[i] < b.word[i] || d < borrow) ? 1 : 0;
        r.word[i] = d - borrow;
        borrow = nextBorrow;
    }
    return r;
}

Fixed add(const Fixed& a, const Fixed& b) {
    Fixed r = {};
    if (a.negative == b.negative) {
        r = addMagnitudes(a, b);
        r.negative = a.negative;
    } else if (magnitudeLess(a, b)) {
        r = subtractMagnitudes(b, a);
        r.negative = b.negative;
    } else {
        r = subtractMagnitudes(a, b);
        r.negative = a.negative;
    }
    if (isZero(r)) r.negative = false;
    return r;
}

Fixed negate(Fixed a) {
    if (!isZero(a)) a.negative = !a.negative;
    return a;
}

Fixed subtract(const Fixed& a, const Fixed& b) { return add(a, negate(b)); }

Fixed multiply(const Fixed& a, const Fixed& b) {
    // Little-endian integer products: the magnitudes are A 2^-320 and B 2^-320.
    uint64_t p[2 * kFixedWords] = {};
    for (int i = 0; i < kFixedWords; ++i) {
        const uint64_t ai = a.word[kFixedWords - 1 - i];
        uint64_t carry = 0;
        for (int j = 0; j < kFixedWords; ++j) {
            const Wide t = static_cast<Wide>(ai) * b.word[kFixedWords - 1 - j] + p[i + j] + carry;
            p[i + j] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        p[i + kFixedWords] = carry;
    }
    Fixed r = {};
    for (int k = 0; k < kFixedWords; ++k) r.word[k] = p[2 * kFixedWords - 2 - k];
    r.negative = a.negative != b.negative && !isZero(r);
    return r;
}

Fixed multiplySmall(const Fixed& a, uint64_t k) {
    Fixed r = {};
    uint64_t carry = 0;
    for (int i = kFixedWords - 1; i >= 0; --i) {
        const Wide t = static_cast<Wide>(a.word[i]) * k + carry;
        r.word[i] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
    }
    r.negative = a.negative && !isZero(r);
    return r;
}

// a / k for 0 < k < 2^32, in 32-bit steps so that the divisions are
// 64-bit ones.
Fixed divideSmall(const Fixed& a, uint64_t k) {
    Fixed r = {};
    uint64_t remainder = 0;
    for (int i = 0; i < kFixedWords; ++i) {
        const uint64_t high = (remainder << 32) | (a.word[i] >> 32);
        const uint64_t highQuotient = high / k;
        remainder = high % k;
        const uint64_t low = (remainder << 32) | (a.word[i] & 0xffffffffu);
        r.word[i] = (highQuotient << 32) | (low / k);
        remainder = low % k;
    }
    r.negative = a.negative && !isZero(r);
    return r;
}

// Sets the bit of weight 2^e (-320 <= e < 64); lower bits are dropped.
void setBit(Fixed* a, int e) {
    const int i = e >= 0 ? 0 : (63 - e) / 64;
    if (i >= kFixedWords) return;
    a->word[i] |= uint64_t{1} << (e + 64 * i);
}

bool bitAt(const Fixed& a, int e) {
    const int i = e >= 0 ? 0 : (63 - e) / 64;
    if (i >= kFixedWords || e >= 64) return false;
    return ((a.word[i] >> (e + 64 * i)) & 1) != 0;
}

// x exactly, for finite |x| < 2^64 whose bits all lie above 2^-321.
Fixed fixedFromDouble(double x) {
    const uint64_t b = bitsOf(x);
    const int biased = static_cast<int>((b >> 52) & 0x7ff);
    uint64_t mantissa = b & ((uint64_t{1} << 52) - 1);
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= uint64_t{1} << 52;
        exponent = biased - 1075;
    }
    Fixed r = {};
    for (int k = 0; k < 53; ++k)
        if ((mantissa >> k) & 1) setBit(&r, exponent + k);
    r.negative = (b >> 63) != 0 && !isZero(r);
    return r;
}

Fixed fixedFromInt(int n) {
    Fixed r = {};
    r.word[0] = static_cast<uint64_t>(n < 0 ? -static_cast<int64_t>(n) : n);
    r.negative = n < 0;
    return r;
}

// a * 2^scale rounded to the nearest double (ties to even), including the
// subnormal range and overflow to infinity.
double roundFixed(const Fixed& a, int scale) {
    int top = 0;
    bool found = false;
    for (int i = 0; i < kFixedWords && !found; ++i) {
        if (a.word[i] == 0) continue;
        int b = 63;
        while (((a.word[i] >> b) & 1) == 0) --b;
        top = b - 64 * i;
        found = true;
    }
    if (!found) return a.negative ? -0.0 : 0.0;
    const double sign = a.negative ? -1.0 : 1.0;
    const int exponent = top + scale;
    if (exponent >= 1024) return sign * kInfinity;
    const int kept = exponent >= -1022 ? 53 : exponent + 1075;
    uint64_t m = 0;
    for (int k = 0; k < kept; ++k) m = (m << 1) | (bitAt(a, top - k) ? 1 : 0);
    const bool roundBit = kept >= 0 && bitAt(a, top - kept);
    // Any bit below the round bit: clear those above it and look for one left.
    Fixed rest = a;
    for (int e = top; e >= top - kept && e >= -64 * (kFixedWords - 1); --e) {
        const int i = e >= 0 ? 0 : (63 - e) / 64;
        rest.word[i] &= ~(uint64_t{1} << (e + 64 * i));
    }
    const bool sticky = !isZero(rest);
    if (roundBit && (sticky || (m & 1) != 0)) ++m;
    // m 2^q with m <= 2^53: exact products, unless the result overflows.
    const int q = exponent - kept + 1;
    double r = static_cast<double>(m);
    if (q >= -1022) {
        r *= powerOfTwo(q);
    } else {
        r = (r * powerOfTwo(q + 1074)) * kSmallestSubnormal;
    }
    return sign * r;
}

// 1/d by Newton's iteration from the double estimate; d > 0.
Fixed reciprocal(const Fixed& d, double estimate) {
    Fixed x = fixedFromDouble(estimate);
    const Fixed two = fixedFromInt(2);
    for (int i = 0; i < 4; ++i) x = multiply(x, subtract(two, multiply(d, x)));
    return x;
}

// sin r (cosine = false) or cos r for |r| <= pi/4, by the Taylor series.
Fixed fixedSineOrCosineSeries(const Fixed& r, bool cosine) {
    const Fixed r2 = multiply(r, r);
    Fixed term = cosine ? fixedFromInt(1) : r;
    Fixed sum = term;
    for (uint64_t n = 1; !isZero(term); ++n) {
        term = divideSmall(multiply(term, r2), cosine ? (2 * n - 1) * (2 * n) : (2 * n) * (2 * n + 1));
        sum = (n & 1) != 0 ? subtract(sum, term) : add(sum, term);
    }
    return sum;
}

// 64 bits of 2/pi starting at bit `first` after the binary point (bit 1 is
// the first), zero past the end of the table.
uint64_t twoOverPiWord(int first) {
    constexpr int kCount = static_cast<int>(sizeof kTwoOverPiBits / sizeof kTwoOverPiBits[0]);
    const auto word = [](int i) { return i >= 0 && i < kCount ? kTwoOverPiBits[i] : uint64_t{0}; };
    const int offset = first - 1;
    const int index = offset / 64;
    const int shift = offset % 64;
    return shift == 0 ? word(index) : (word(index) << shift) | (word(index + 1) >> (64 - shift));
}

// |x| = (4k + quadrant + fraction) pi/2 with fraction in [-1/2, 1/2), for
// finite x. The product |x| 2/pi is formed exactly from the bits of 2/pi
// that can reach the last two integer bits and 448 bits below them.
void reduceQuarterTurns(double x, int* quadrant, Fixed* angle) {
    const uint64_t b = bitsOf(x);
    const int biased = static_cast<int>((b >> 52) & 0x7ff);
    uint64_t mantissa = b & ((uint64_t{1} << 52) - 1);
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= uint64_t{1} << 52;
        exponent = biased - 1075;
    }
    // |x| 2/pi = mantissa * sum of bit_i 2^(exponent - i); bits with
    // exponent - i >= 2 add multiples of 4.
    const int first = exponent - 1 > 1 ? exponent - 1 : 1;
    constexpr int kWindowWords = 7;
    // The window as a little-endian integer; its lowest bit weighs 2^low.
    uint64_t window[kWindowWords] = {};
    for (int k = 0; k < kWindowWords; ++k) window[kWindowWords - 1 - k] = twoOverPiWord(first + 64 * k);
    const int low = exponent - first - 63 - 64 * (kWindowWords - 1);
    uint64_t product[kWindowWords + 1] = {};
    uint64_t carry = 0;
    for (int k = 0; k < kWindowWords; ++k) {
        const Wide t = static_cast<Wide>(window[k]) * mantissa + carry;
        product[k] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
    }
    product[kWindowWords] = carry;
    auto bitOfProduct = [&](int e) {
        const int i = e - low;
        if (i < 0 || i >= 64 * (kWindowWords + 1)) return false;
        return ((product[i / 64] >> (i % 64)) & 1) != 0;
    };
    int q = (bitOfProduct(1) ? 2 : 0) + (bitOfProduct(0) ? 1 : 0);
    Fixed fraction = {};
    for (int e = -1; e >= -64 * (kFixedWords - 1); --e)
        if (bitOfProduct(e)) setBit(&fraction, e);
    if (bitOfProduct(-1)) {
        fraction = subtract(fraction, fixedFromInt(1));
        q = (q + 1) & 3;
    }
    *quadrant = q;
    *angle = multiply(fraction, kFixedHalfPi);
}

// sin x (cosine = false) or cos x, for finite x.
double fixedSineOrCosine(double x, bool cosine) {
    int quadrant = 0;
    Fixed angle = {};
    reduceQuarterTurns(std::fabs(x), &quadrant, &angle);
    // sin(q pi/2 + r): +-sin r for even q, +-cos r for odd q.
    if (cosine) quadrant = (quadrant + 1) & 3;
    Fixed r = fixedSineOrCosineSeries(angle, (quadrant & 1) != 0);
    if (quadrant >= 2) r = negate(r);
    if (!cosine && x < 0.0) r = negate(r);
    return roundFixed(r, 0);
}

// z - z^3/3 + z^5/5 - ..., for |z| <= 1/2.
Fixed fixedArctangentSeries(const Fixed& z) {
    const Fixed z2 = multiply(z, z);
    Fixed power = z;
    Fixed sum = z;
    for (uint64_t k = 1;; ++k) {
        power = multiply(power, z2);
        if (isZero(power)) break;
        const Fixed term = divideSmall(power, 2 * k + 1);
        sum = (k & 1) != 0 ? subtract(sum, term) : add(sum, term);
    }
    return sum;
}

// ---------------------------------------------------------------------------
// Sine and cosine in double-double.

constexpr double kSineRelativeBound = 0x1p-69; // analysis: 2^-72; seen: 2^-72.0
constexpr double kSineAbsoluteBound = 0x1p-108; // reduction, analysis: 2^-111
constexpr double kSineShortAbsoluteBound = 0x1p-97; // reduction below 2^12, analysis: 2^-100
constexpr double kSineShortLimit = 0x1p12;
constexpr double kSineFastLimit = 0x1p23;

// sin(x + quarterOffset pi/2) for 2^-27 <= |x| <= 2^23, when it rounds
// uniquely within the error bound.
VELMORA_INLINE_ALWAYS bool fastSineOrCosine(double x, int quarterOffset, double* out) {
    // x = n pi/2048 + r, |r| <= pi/4096 (a little more from rounding), with
    // r = high + low. Below 2^12, n < 2^22 and n times the two 31-bit parts
    // of pi/2048 is exact: r is within 2^-100 (absolute). Above, n < 2^33
    // and n times the two 20-bit parts is exact, and an exact product with
    // the third brings r within 2^-111.
    const double nd = roundToInteger(x * k2048OverPi);
    DoubleDouble r = {};
    double absoluteBound = kSineAbsoluteBound;
    if (x < kSineShortLimit) {
        const double y = x - nd * kPiOver2048Short1;
        const DoubleDouble s = twoSum(y, -(nd * kPiOver2048Short2));
        r = twoSum(s.high, s.low - nd * kPiOver2048Short3);
        absoluteBound = kSineShortAbsoluteBound;
    } else {
        const double y = x - nd * kPiOver2048Part1;
        const DoubleDouble s = twoSum(y, -(nd * kPiOver2048Part2));
        const DoubleDouble p = twoProduct(nd, kPiOver2048Part3);
        const DoubleDouble r0 = twoSum(s.high, -p.high);
        const double tail = ((r0.low + s.low) - p.low) - nd * kPiOver2048Part4;
        r = twoSum(r0.high, tail);
    }

    // sin r = r + r^3 (-1/6 + r^2/120): the correction is below 2^-23.3 r
    // and has a relative error below 2^-50.6, the omitted term below 2^-74 r.
    const double r2 = r.high * r.high + 2.0 * r.high * r.low;
    const double sineLow = r.low + r.high * (r2 * (-1.0 / 6.0 + r2 * (1.0 / 120.0)));
    // cos r - 1 = -r^2/2 + r^4/24 - r^6/720, below 2^-21.7 with a relative
    // error below 2^-51.
    const double cosineMinusOne = r2 * (-0.5 + r2 * (1.0 / 24.0 - r2 * (1.0 / 720.0)));

    // sin(k pi/2048 + r) = A cos r + B sin r with A and B from the table.
    const int64_t n = static_cast<int64_t>(nd) + 1024 * quarterOffset;
    const int index = static_cast<int>(n & 1023);
    const int quadrant = static_cast<int>((n >> 10) & 3);
    // sin(q pi/2 + t) is sin t, cos t, -sin t, -cos t for q = 0..3, and
    // cos(a + r) = cos a cos r - sin a sin r.
    const bool odd = (quadrant & 1) != 0;
    const DoubleDouble& a = kSineTable[odd ? 1024 - index : index];
    const DoubleDouble& bTable = kSineTable[odd ? index : 1024 - index];
    const DoubleDouble b = odd ? DoubleDouble{-bTable.high, -bTable.low} : bTable;
    const DoubleDouble bs = twoProduct(b.high, r.high);
    const double bsLow = bs.low + b.high * sineLow + b.low * r.high;
    const DoubleDouble t = twoSum(a.high, bs.high);
    const double low = t.low + (a.low + a.high * cosineMinusOne + bsLow);
    const double error = kSineRelativeBound * std::fabs(t.high) + absoluteBound;
    double result = 0.0;
    if (!roundsUniquely(t.high, low, error, &result)) return false;
    *out = quadrant >= 2 ? -result : result;
    return true;
}

// sin(i pi/2048) and cos(i pi/2048) side by side for i = 0 .. 1023, so that
// one lookup reads both terms of the addition formula from one cache line.
struct SineCosineRow {
    double sineHigh = 0.0;
    double sineLow = 0.0;
    double cosineHigh = 0.0;
    double cosineLow = 0.0;
};

struct SineCosineRows {
    SineCosineRow row[1024] = {};
};

constexpr SineCosineRows makeSineCosineRows() {
    SineCosineRows rows = {};
    for (int i = 0; i < 1024; ++i)
        rows.row[i] = {kSineTable[i].high, kSineTable[i].low, kSineTable[1024 - i].high, kSineTable[1024 - i].low};
    return rows;
}

alignas(64) constexpr SineCosineRows kSineCosineRows = makeSineCosineRows();

// The first stage's bound on |value - (high + low)|, absolute.
constexpr double kSineFirstStageBound = 0x1p-62; // analysis: 2^-62.98

// Multiplying by these changes a sign exactly, without a branch.
constexpr double kSignOf[2] = {1.0, -1.0};

// sin(x + quarterOffset pi/2) for 2^-27 <= x <= 2^23, as (high + low) times
// *sign (negated once more if negate is 1), in plain double arithmetic: the
// reduced argument is one double and the product of the table's second term
// with it is rounded. Each of the two roundings costs at most 2^-64
// (absolute), so a result near 1 passes the rounding test all but about once
// in 256 calls; small results (|result| below about 2^-8) mostly fail it and
// go to the double-double stage.
VELMORA_INLINE_ALWAYS DoubleDouble firstStageSineOrCosine(double x, int quarterOffset, uint64_t negate, double* sign) {
    // x = n pi/2048 + r. n < 2^33 and the two 20-bit parts of pi/2048 make
    // exact products; x - n part1 is exact (Sterbenz, or n = 0), and so is
    // the next difference: both are multiples of min(ulp x, 2^-49) below
    // 2^-10 (for x < 2^-11, n = 0). Rounding r (|r| < 2^-10) costs at most
    // 2^-64; the third part's product and the omitted fourth part, 2^-70.
    const double nd = roundToInteger(x * k2048OverPi);
    const double y = (x - nd * kPiOver2048Part1) - nd * kPiOver2048Part2;
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(nd)) + 1024 * static_cast<uint64_t>(quarterOffset);
    // sin(q pi/2 + t) is sin t, cos t, -sin t, -cos t for q = 0..3, and
    // cos(a + r) = cos a cos r - sin a sin r: in odd quadrants the table's
    // two terms swap places and r changes sign (sine is odd), exactly.
    const uint64_t swap = (n >> 9) & 2; // 2 in odd quadrants: the offset of the swapped terms
    const double r = (y - nd * kPiOver2048Part3) * kSignOf[swap >> 1];
    const double* row = &kSineCosineRows.row[n & 1023].sineHigh;
    const double aHigh = row[swap];
    const double aLow = row[swap + 1];
    const double bHigh = row[swap ^ 2];
    const double bLow = row[(swap ^ 2) + 1];
    // A + B r, with |A| >= |B r| or A = 0 (|r| <= pi/4096 and every nonzero
    // A is at least sin(pi/2048)): the sum is exact.
    const double br = bHigh * r;
    const DoubleDouble t = fastTwoSum(aHigh, br);
    // A (cos r - 1) = A r^2 (-1/2 + r^2/24), omitted term below 2^-71.5;
    // B (sin r - r) = B r^3 (-1/6 + r^2/120), omitted term below 2^-84, with
    // the rounded B r (an error below 2^-86). Grouped for a short chain of
    // dependent operations.
    const double r2 = r * r;
    const double cosineTerm = (aHigh * r2) * (-0.5 + r2 * (1.0 / 24.0));
    const double sineTerm = (br * r2) * (-1.0 / 6.0 + r2 * (1.0 / 120.0));
    const double low = ((t.low + aLow) + bLow * r) + (cosineTerm + sineTerm);
    *sign = kSignOf[((n >> 11) ^ negate) & 1];
    return {t.high, low};
}

// What the first stage leaves undecided: the double-double stage, then the
// fixed-point one. Out of line, so that the first stage needs no stack.
VELMORA_NOINLINE double sineOrCosineAfterFirstStage(double x, bool cosine) {
    const double a = std::fabs(x);
    double result = 0.0;
    if (fastSineOrCosine(a, cosine ? 1 : 0, &result)) return !cosine && x < 0.0 ? -result : result;
    return fixedSineOrCosine(x, cosine);
}

// ---------------------------------------------------------------------------
// exp2 in double-double.

constexpr double kExp2RelativeBound = 0x1p-70; // analysis: 2^-75; seen: 2^-75.1

// 2^x for -1075 < x < 1024 and |x| >= 2^-54.
bool fastExp2(double x, double* out) {
    // x = n/64 + f, |f| <= 1/128; 2^x = 2^m 2^(j/64) 2^f with n = 64m + j.
    const double nd = roundToInteger(x * 64.0);
    const double f = x - nd * (1.0 / 64.0);
    const int n = static_cast<int>(nd);
    const int j = n & 63;
    const int m = (n - j) / 64;
    // t = f ln 2 and e^t - 1 = t + t^2/2 + t^3 P(t), relative error < 2^-76.
    const DoubleDouble t0 = twoProduct(f, kLn2.high);
    const double th = t0.high;
    const double tl = t0.low + f * kLn2.low;
    const DoubleDouble q = twoProduct(th, th);
    const double ql = q.low + 2.0 * th * tl;
    const double cubic =
        th * q.high *
        (1.0 / 6.0 +
         th * (1.0 / 24.0 + th * (1.0 / 120.0 + th * (1.0 / 720.0 + th * (1.0 / 5040.0 + th * (1.0 / 40320.0))))));
    const DoubleDouble e0 = fastTwoSum(th, 0.5 * q.high);
    const double el = e0.low + (tl + 0.5 * ql + cubic);
    // 2^(j/64) (1 + (e^t - 1)).
    const DoubleDouble& table = kExp2Table[j];
    const DoubleDouble p = twoProduct(table.high, e0.high);
    const double pl = p.low + table.high * el + table.low * e0.high;
    const DoubleDouble v0 = twoSum(table.high, p.high);
    const DoubleDouble v = fastTwoSum(v0.high, v0.low + (table.low + pl));
    const double vl = v.low;
    const double error = kExp2RelativeBound * std::fabs(v.high);
    if (m >= -1021) {
        double rounded = 0.0;
        if (!roundsUniquely(v.high, vl, error, &rounded)) return false;
        // Exact, or the overflow that rounding asks for; m is 1024 just below x = 1024.
        *out = m > 1023 ? (rounded * 2.0) * powerOfTwo(m - 1) : rounded * powerOfTwo(m);
        return true;
    }
    // A subnormal (or the smallest normal) result: round y = 2^x 2^1074 to
    // an integer. m >= -1075, so y < 2^53 and the scaling is exact.
    const double scale = powerOfTwo(m + 1074);
    const double yh = v.high * scale;
    const double yl = vl * scale;
    const double ye = error * scale + 0x1p-50; // and the rounding of d below
    const double integer = std::nearbyint(yh);
    const double d = (yh - integer) + yl;
    double rounded = 0.0;
    if (d - ye > -0.5 && d + ye < 0.5) {
        rounded = integer;
    } else if (d - ye > 0.5) {
        rounded = integer + 1.0;
    } else if (d + ye < -0.5) {
        rounded = integer - 1.0;
    } else {
        return false;
    }
    *out = rounded * kSmallestSubnormal;
    return true;
}

// ---------------------------------------------------------------------------
// log2 in double-double.

constexpr double kLog2RelativeBound = 0x1p-62; // analysis: 2^-65; seen: 2^-66.5

// log2 x for x = 2^e m, 1 < m < 2 (m not 1).
bool fastLog2(int e, double m, double* out) {
    const uint64_t mantissaBits = bitsOf(m) & ((uint64_t{1} << 52) - 1);
    const int j = static_cast<int>(mantissaBits >> 45);
    // Above sqrt 2 the table takes log2 m - 1, so that values just below a
    // power of two keep their relative precision.
    const double exponent = static_cast<double>(j >= 53 ? e + 1 : e);
    // z = m c - 1, exact as a double-double, |z| < 2^-7.
    const DoubleDouble p = twoProduct(m, kLog2Reciprocal[j]);
    const DoubleDouble z = twoSum(p.high - 1.0, p.low);
    // ln(1 + z) = z - z^2/2 + z^3 P(z), relative error < 2^-66.
    const DoubleDouble q = twoProduct(z.high, z.high);
    const double ql = q.low + 2.0 * z.high * z.low;
    const double zh = z.high;
    const double cubic =
        zh * q.high *
        (1.0 / 3.0 +
         zh * (-1.0 / 4.0 +
               zh * (1.0 / 5.0 + zh * (-1.0 / 6.0 +
                                       zh * (1.0 / 7.0 + zh * (-1.0 / 8.0 + zh * (1.0 / 9.0 + zh * (-1.0 / 10.0))))))));
    const DoubleDouble ln = fastTwoSum(zh, -0.5 * q.high);
    const double lnLow = ln.low + (z.low - 0.5 * ql + cubic);
    // Times log2 e, plus the exponent and the table's logarithm.
    const DoubleDouble a = twoProduct(ln.high, kLog2OfE.high);
    const double aLow = a.low + ln.high * kLog2OfE.low + lnLow * kLog2OfE.high;
    const DoubleDouble& table = kLog2Table[j];
    const DoubleDouble s1 = twoSum(exponent, table.high);
    const DoubleDouble s2 = twoSum(s1.high, a.high);
    const double low = s2.low + (s1.low + table.low + aLow);
    return roundsUniquely(s2.high, low, kLog2RelativeBound * std::fabs(s2.high), out);
}

// ---------------------------------------------------------------------------
// Arctangent in double-double.

constexpr double kArctangentRelativeBound = 0x1p-59; // analysis: 2^-62; seen: 2^-62.0

// atan a for 2^-27 <= a <= 2^54.
bool fastArctangent(double a, double* out) {
    // u = a, or 1/a with atan a = pi/2 - atan u.
    const bool reflected = a > 1.0;
    double uh = a, ul = 0.0;
    if (reflected) {
        uh = 1.0 / a;
        const DoubleDouble p = twoProduct(uh, a);
        ul = ((1.0 - p.high) - p.low) / a;
    }
    // atan u = atan c + atan v, c = k/16, v = (u - c) / (1 + u c), |v| <= 1/32.
    const double c = roundToInteger(uh * 16.0) * (1.0 / 16.0);
    const DoubleDouble num = twoSum(uh, -c);
    const double numLow = num.low + ul;
    const DoubleDouble uc = twoProduct(uh, c);
    const DoubleDouble den = twoSum(1.0, uc.high);
    const double denLow = den.low + (uc.low + ul * c);
    const double v1 = num.high / den.high;
    const DoubleDouble back = twoProduct(v1, den.high);
    const double v2 = ((((num.high - back.high) - back.low) + numLow) - v1 * denLow) / den.high;
    // atan v = v + v^3 P(v^2), relative error < 2^-62.
    const double v1s = v1 * v1;
    const double series =
        v1 * v1s *
        (-1.0 / 3.0 +
         v1s * (1.0 / 5.0 + v1s * (-1.0 / 7.0 + v1s * (1.0 / 9.0 + v1s * (-1.0 / 11.0 + v1s * (1.0 / 13.0))))));
    const DoubleDouble& table = kArctangentTable[static_cast<int>(c * 16.0)];
    const DoubleDouble s = twoSum(table.high, v1);
    double high = s.high;
    double low = s.low + (table.low + v2 + series);
    if (reflected) {
        const DoubleDouble d = twoSum(kHalfPi.high, -high);
        high = d.high;
        low = d.low + (kHalfPi.low - low);
    }
    return roundsUniquely(high, low, kArctangentRelativeBound * std::fabs(high), out);
}

} // namespace

// ---------------------------------------------------------------------------
// The 320-bit paths.

namespace correctly_rounded_detail {

double sineInFixedPoint(double x) { return fixedSineOrCosine(x, false); }

double cosineInFixedPoint(double x) { return fixedSineOrCosine(x, true); }

void sineFirstStage(double x, int quarterOffset, double* high, double* low) {
    double sign = 1.0;
    const DoubleDouble v = firstStageSineOrCosine(x, quarterOffset, 0, &sign);
    *high = v.high * sign;
    *low = v.low * sign;
}

double sineFirstStageBound() { return kSineFirstStageBound; }

double arctangentInFixedPoint(double x) {
    const double a = std::fabs(x);
    Fixed r = {};
    if (a <= 0.5) {
        r = fixedArctangentSeries(fixedFromDouble(a));
    } else if (a <= 2.0) {
        // pi/4 + atan((a - 1) / (a + 1)), |(a - 1) / (a + 1)| <= 1/3.
        const Fixed fa = fixedFromDouble(a);
        const Fixed one = fixedFromInt(1);
        const Fixed z = multiply(subtract(fa, one), reciprocal(add(fa, one), 1.0 / (a + 1.0)));
        r = add(kFixedQuarterPi, fixedArctangentSeries(z));
    } else if (a < 0x1p60) {
        const Fixed z = reciprocal(fixedFromDouble(a), 1.0 / a);
        r = subtract(kFixedHalfPi, fixedArctangentSeries(z));
    } else {
        // pi/2 - 1/a + ... with 1/a below 2^-60 rounds as pi/2 does.
        r = kFixedHalfPi;
    }
    if (x < 0.0) r = negate(r);
    return roundFixed(r, 0);
}

double exp2InFixedPoint(double x) {
    const double k = std::nearbyint(x);
    const Fixed t = multiply(fixedFromDouble(x - k), kFixedLn2);
    Fixed term = fixedFromInt(1);
    Fixed sum = term;
    for (uint64_t n = 1;; ++n) {
        term = divideSmall(multiply(term, t), n);
        if (isZero(term)) break;
        sum = add(sum, term);
    }
    return roundFixed(sum, static_cast<int>(k));
}

double log2InFixedPoint(double x) {
    int e = 0;
    double m = 2.0 * std::frexp(x, &e);
    e -= 1;
    if (m > 1.4142135623730951) {
        m *= 0.5;
        e += 1;
    }
    // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| < 0.172.
    const Fixed fm = fixedFromDouble(m);
    const Fixed one = fixedFromInt(1);
    const Fixed s = multiply(subtract(fm, one), reciprocal(add(fm, one), 1.0 / (m + 1.0)));
    const Fixed s2 = multiply(s, s);
    Fixed power = s;
    Fixed sum = s;
    for (uint64_t k = 1;; ++k) {
        power = multiply(power, s2);
        if (isZero(power)) break;
        sum = add(sum, divideSmall(power, 2 * k + 1));
    }
    const Fixed log2m = multiply(multiplySmall(sum, 2), kFixedLog2OfE);
    return roundFixed(add(fixedFromInt(e), log2m), 0);
}

} // namespace correctly_rounded_detail

// ---------------------------------------------------------------------------
// The functions.

double correctlyRoundedSine(double x) {
    const double a = std::fabs(x);
    if (a >= 0x1p-26 && a <= kSineFastLimit) {
        double sign = 1.0;
        const DoubleDouble v = firstStageSineOrCosine(a, 0, bitsOf(x) >> 63, &sign);
        double result = 0.0;
        if (roundsUniquely(v.high, v.low, kSineFirstStageBound, &result)) return result * sign;
        return sineOrCosineAfterFirstStage(x, false);
    }
    // sin x = x (1 - x^2/6 + ...) rounds to x below 2^-26; this keeps -0.
    if (a < 0x1p-26) return x;
    if (!(a <= std::numeric_limits<double>::max())) return x - x; // NaN for inf and NaN
    return sineInFixedPoint(x);
}

double correctlyRoundedCosine(double x) {
    const double a = std::fabs(x);
    if (a >= 0x1p-27 && a <= kSineFastLimit) {
        double sign = 1.0;
        const DoubleDouble v = firstStageSineOrCosine(a, 1, 0, &sign);
        double result = 0.0;
        if (roundsUniquely(v.high, v.low, kSineFirstStageBound, &result)) return result * sign;
        return sineOrCosineAfterFirstStage(x, true);
    }
    // cos x = 1 - x^2/2 + ... rounds to 1 below 2^-27.
    if (a < 0x1p-27) return 1.0;
    if (!(a <= std::numeric_limits<double>::max())) return x - x;
    return cosineInFixedPoint(x);
}

double correctlyRoundedArctangent(double x) {
    const double a = std::fabs(x);
    if (x != x) return x + x;
    // atan x = x (1 - x^2/3 + ...) rounds to x below 2^-27; this keeps -0.
    if (a < 0x1p-27) return x;
    // pi/2 - 1/a with 1/a below 2^-54 rounds as pi/2 does (also for inf).
    if (a > 0x1p54) return x < 0.0 ? -kHalfPi.high : kHalfPi.high;
    double result = 0.0;
    if (fastArctangent(a, &result)) return x < 0.0 ? -result : result;
    return arctangentInFixedPoint(x);
}

double correctlyRoundedExp2(double x) {
    if (x != x) return x + x;
    if (x >= 1024.0) return kInfinity;
    // 2^-1075 is half the smallest subnormal and rounds to the even 0.
    if (x <= -1075.0) return 0.0;
    // 1 + x ln 2 + ... rounds to 1 below 2^-54.
    if (std::fabs(x) < 0x1p-54) return 1.0;
    double result = 0.0;
    if (fastExp2(x, &result)) return result;
    return exp2InFixedPoint(x);
}

double correctlyRoundedLog2(double x) {
    if (x != x) return x + x;
    if (x < 0.0) return kNaN;
    if (x == 0.0) return -kInfinity;
    if (x == kInfinity) return x;
    uint64_t b = bitsOf(x);
    int e = static_cast<int>(b >> 52) - 1023;
    if ((b >> 52) == 0) { // subnormal: scale into the normal range
        b = bitsOf(x * 0x1p54);
        e = static_cast<int>(b >> 52) - 1023 - 54;
    }
    const uint64_t mantissaBits = b & ((uint64_t{1} << 52) - 1);
    if (mantissaBits == 0) return static_cast<double>(e); // exact power of two
    const double m = fromBits(mantissaBits | (uint64_t{1023} << 52));
    double result = 0.0;
    if (fastLog2(e, m, &result)) return result;
    return log2InFixedPoint(x);
}

// ---------------------------------------------------------------------------
// Sine over an array. The vector versions follow correctlyRoundedSine's
// first stage (firstStageSineOrCosine with no quarter offset, then
// roundsUniquely) lane by lane, operation by operation. Two details differ
// in form only: n's low bits are read from the bits of the sum that rounds
// x 2048/pi (1.5 2^52 + n holds n in its low mantissa bits, n >= 0 here),
// and a sign of +-1 is 1.0 with the sign bit set from n or x, as in
// kSignOf. Every lane's table row index is masked to 0..1023, so lanes out
// of range read inside the table; their results are replaced.

bool hasSineKernel(SineKernel kernel) {
    switch (kernel) {
    case SineKernel::fastest:
    case SineKernel::scalar: return true;
    case SineKernel::sse2: return VELMORA_HAS_SSE2_KERNELS != 0;
    case SineKernel::avx2:
#if VELMORA_HAS_AVX2_KERNELS
        return processorHasAvx2();
#else
        return false;
#endif
    }
    return false;
}

VELMORA_KEEP_WHOLE void sineBatchScalar(const double* x, double* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = correctlyRoundedSine(x[i]);
}

#if VELMORA_HAS_SSE2_KERNELS

VELMORA_KEEP_WHOLE void sineBatchSse2(const double* x, double* out, int count) {
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d smallest = _mm_set1_pd(0x1p-26);
    const __m128d largest = _mm_set1_pd(kSineFastLimit);
    const __m128d shift = _mm_set1_pd(0x1.8p52);
    const __m128d twoOverPiScaled = _mm_set1_pd(k2048OverPi);
    const __m128d part1 = _mm_set1_pd(kPiOver2048Part1);
    const __m128d part2 = _mm_set1_pd(kPiOver2048Part2);
    const __m128d part3 = _mm_set1_pd(kPiOver2048Part3);
    const __m128d cosine0 = _mm_set1_pd(-0.5);
    const __m128d cosine1 = _mm_set1_pd(1.0 / 24.0);
    const __m128d sine0 = _mm_set1_pd(-1.0 / 6.0);
    const __m128d sine1 = _mm_set1_pd(1.0 / 120.0);
    const __m128d bound = _mm_set1_pd(kSineFirstStageBound);
    const double* rows = &kSineCosineRows.row[0].sineHigh;
    int i = 0;
    for (; i + 1 < count; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        const __m128d a = _mm_andnot_pd(signBit, v);
        const __m128d inRange = _mm_and_pd(_mm_cmpge_pd(a, smallest), _mm_cmple_pd(a, largest));
        const __m128d shifted = _mm_add_pd(_mm_mul_pd(a, twoOverPiScaled), shift);
        const __m128d nd = _mm_sub_pd(shifted, shift);
        const __m128i n = _mm_castpd_si128(shifted);
        const __m128d y = _mm_sub_pd(_mm_sub_pd(a, _mm_mul_pd(nd, part1)), _mm_mul_pd(nd, part2));
        // Bit 10 of n marks the odd quadrants, bit 11 a negative result.
        const __m128d rSign = _mm_and_pd(_mm_castsi128_pd(_mm_slli_epi64(n, 53)), signBit);
        const __m128d r = _mm_mul_pd(_mm_sub_pd(y, _mm_mul_pd(nd, part3)), _mm_or_pd(one, rSign));
        const __m128d resultSign = _mm_or_pd(
            one, _mm_xor_pd(_mm_and_pd(_mm_castsi128_pd(_mm_slli_epi64(n, 52)), signBit), _mm_and_pd(v, signBit)));

        const int n0 = _mm_cvtsi128_si32(n);
        const int n1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 2));
        const double* row0 = rows + 4 * (n0 & 1023);
        const double* row1 = rows + 4 * (n1 & 1023);
        const int swap0 = (n0 >> 9) & 2;
        const int swap1 = (n1 >> 9) & 2;
        const __m128d termA0 = _mm_load_pd(row0 + swap0);
        const __m128d termA1 = _mm_load_pd(row1 + swap1);
        const __m128d termB0 = _mm_load_pd(row0 + (swap0 ^ 2));
        const __m128d termB1 = _mm_load_pd(row1 + (swap1 ^ 2));
        const __m128d aHigh = _mm_unpacklo_pd(termA0, termA1);
        const __m128d aLow = _mm_unpackhi_pd(termA0, termA1);
        const __m128d bHigh = _mm_unpacklo_pd(termB0, termB1);
        const __m128d bLow = _mm_unpackhi_pd(termB0, termB1);

        const __m128d br = _mm_mul_pd(bHigh, r);
        const __m128d tHigh = _mm_add_pd(aHigh, br);
        const __m128d tLow = _mm_sub_pd(br, _mm_sub_pd(tHigh, aHigh));
        const __m128d r2 = _mm_mul_pd(r, r);
        const __m128d cosineTerm = _mm_mul_pd(_mm_mul_pd(aHigh, r2), _mm_add_pd(cosine0, _mm_mul_pd(r2, cosine1)));
        const __m128d sineTerm = _mm_mul_pd(_mm_mul_pd(br, r2), _mm_add_pd(sine0, _mm_mul_pd(r2, sine1)));
        const __m128d low =
            _mm_add_pd(_mm_add_pd(_mm_add_pd(tLow, aLow), _mm_mul_pd(bLow, r)), _mm_add_pd(cosineTerm, sineTerm));
        const __m128d up = _mm_add_pd(tHigh, _mm_add_pd(low, bound));
        const __m128d down = _mm_add_pd(tHigh, _mm_sub_pd(low, bound));
        const int decided = _mm_movemask_pd(_mm_and_pd(inRange, _mm_cmpeq_pd(up, down)));
        if (decided == 3) {
            _mm_storeu_pd(out + i, _mm_mul_pd(up, resultSign));
            continue;
        }
        double arguments[2] = {};
        double results[2] = {};
        _mm_storeu_pd(arguments, v);
        _mm_storeu_pd(results, _mm_mul_pd(up, resultSign));
        for (int k = 0; k < 2; ++k) out[i + k] = (decided >> k) & 1 ? results[k] : correctlyRoundedSine(arguments[k]);
    }
    for (; i < count; ++i) out[i] = correctlyRoundedSine(x[i]);
}

#endif

#if VELMORA_HAS_AVX2_KERNELS

// The SSE2 version four lanes at a time, the table terms gathered. AVX2
// brings no fused multiply-add: every product is rounded before it is added.
__attribute__((target("avx2"))) VELMORA_KEEP_WHOLE void sineBatchAvx2(const double* x, double* out, int count) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d smallest = _mm256_set1_pd(0x1p-26);
    const __m256d largest = _mm256_set1_pd(kSineFastLimit);
    const __m256d shift = _mm256_set1_pd(0x1.8p52);
    const __m256d twoOverPiScaled = _mm256_set1_pd(k2048OverPi);
    const __m256d part1 = _mm256_set1_pd(kPiOver2048Part1);
    const __m256d part2 = _mm256_set1_pd(kPiOver2048Part2);
    const __m256d part3 = _mm256_set1_pd(kPiOver2048Part3);
    const __m256d cosine0 = _mm256_set1_pd(-0.5);
    const __m256d cosine1 = _mm256_set1_pd(1.0 / 24.0);
    const __m256d sine0 = _mm256_set1_pd(-1.0 / 6.0);
    const __m256d sine1 = _mm256_set1_pd(1.0 / 120.0);
    const __m256d bound = _mm256_set1_pd(kSineFirstStageBound);
    const __m256i lowWords = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128i indexMask = _mm_set1_epi32(1023);
    const __m128i two = _mm_set1_epi32(2);
    const __m128i oneInt = _mm_set1_epi32(1);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d every = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const double* rows = &kSineCosineRows.row[0].sineHigh;
    int i = 0;
    for (; i + 3 < count; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        const __m256d a = _mm256_andnot_pd(signBit, v);
        const __m256d inRange =
            _mm256_and_pd(_mm256_cmp_pd(a, smallest, _CMP_GE_OQ), _mm256_cmp_pd(a, largest, _CMP_LE_OQ));
        const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(a, twoOverPiScaled), shift);
        const __m256d nd = _mm256_sub_pd(shifted, shift);
        const __m256i n = _mm256_castpd_si256(shifted);
        const __m256d y = _mm256_sub_pd(_mm256_sub_pd(a, _mm256_mul_pd(nd, part1)), _mm256_mul_pd(nd, part2));
        const __m256d rSign = _mm256_and_pd(_mm256_castsi256_pd(_mm256_slli_epi64(n, 53)), signBit);
        const __m256d r = _mm256_mul_pd(_mm256_sub_pd(y, _mm256_mul_pd(nd, part3)), _mm256_or_pd(one, rSign));
        const __m256d resultSign =
            _mm256_or_pd(one, _mm256_xor_pd(_mm256_and_pd(_mm256_castsi256_pd(_mm256_slli_epi64(n, 52)), signBit),
                                            _mm256_and_pd(v, signBit)));

        // Element offsets of the terms in the table: row 4 (n & 1023), the
        // sine pair first, swapped with the cosine pair in odd quadrants.
        const __m128i low32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(n, lowWords));
        const __m128i row = _mm_slli_epi32(_mm_and_si128(low32, indexMask), 2);
        const __m128i swap = _mm_and_si128(_mm_srli_epi32(low32, 9), two);
        const __m128i offsetA = _mm_add_epi32(row, swap);
        const __m128i offsetB = _mm_add_epi32(row, _mm_xor_si128(swap, two));
        // (The masked form: GCC 12 warns of the unmasked one's undefined source.)
        const __m256d aHigh = _mm256_mask_i32gather_pd(zero, rows, offsetA, every, 8);
        const __m256d aLow = _mm256_mask_i32gather_pd(zero, rows, _mm_add_epi32(offsetA, oneInt), every, 8);
        const __m256d bHigh = _mm256_mask_i32gather_pd(zero, rows, offsetB, every, 8);
        const __m256d bLow = _mm256_mask_i32gather_pd(zero, rows, _mm_add_epi32(offsetB, oneInt), every, 8);

        const __m256d br = _mm256_mul_pd(bHigh, r);
        const __m256d tHigh = _mm256_add_pd(aHigh, br);
        const __m256d tLow = _mm256_sub_pd(br, _mm256_sub_pd(tHigh, aHigh));
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d cosineTerm =
            _mm256_mul_pd(_mm256_mul_pd(aHigh, r2), _mm256_add_pd(cosine0, _mm256_mul_pd(r2, cosine1)));
        const __m256d sineTerm = _mm256_mul_pd(_mm256_mul_pd(br, r2), _mm256_add_pd(sine0, _mm256_mul_pd(r2, sine1)));
        const __m256d low = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(tLow, aLow), _mm256_mul_pd(bLow, r)),
                                          _mm256_add_pd(cosineTerm, sineTerm));
        const __m256d up = _mm256_add_pd(tHigh, _mm256_add_pd(low, bound));
        const __m256d down = _mm256_add_pd(tHigh, _mm256_sub_pd(low, bound));
        const int decided = _mm256_movemask_pd(_mm256_and_pd(inRange, _mm256_cmp_pd(up, down, _CMP_EQ_OQ)));
        if (decided == 15) {
            _mm256_storeu_pd(out + i, _mm256_mul_pd(up, resultSign));
            continue;
        }
        double arguments[4] = {};
        double results[4] = {};
        _mm256_storeu_pd(arguments, v);
        _mm256_storeu_pd(results, _mm256_mul_pd(up, resultSign));
        for (int k = 0; k < 4; ++k) out[i + k] = (decided >> k) & 1 ? results[k] : correctlyRoundedSine(arguments[k]);
    }
    for (; i < count; ++i) out[i] = correctlyRoundedSine(x[i]);
}

#endif

void sineBatch(SineKernel kernel, const double* x, double* out, int count) {
    if (kernel == SineKernel::fastest || !hasSineKernel(kernel)) {
#if VELMORA_SSE2_KERNELS
        kernel = hasSineKernel(SineKernel::avx2) ? SineKernel::avx2 : SineKernel::sse2;
#else
        kernel = SineKernel::scalar;
#endif
    }
    switch (kernel) {
#if VELMORA_HAS_AVX2_KERNELS
    case SineKernel::avx2: sineBatchAvx2(x, out, count); return;
#endif
#if VELMORA_HAS_SSE2_KERNELS
    case SineKernel::sse2: sineBatchSse2(x, out, count); return;
#endif
    default: break;
    }
    sineBatchScalar(x, out, count);
}

} // namespace velmora::math
