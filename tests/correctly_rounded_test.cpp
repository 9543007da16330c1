// The engine's sine, cosine, arctangent, exp2 and log2 against MPFR, which
// rounds the exact value to nearest: every result must be the same double,
// bit for bit. Random arguments over the ranges the engine feeds each
// function, random bit patterns, special values and cases close to a
// rounding boundary. VELMORA_MATH_CHECKS sets the number of random arguments
// per function and range (default 400000, some 1 to 2 million checks per
// function; a long run uses more).
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "synth/correctly_rounded.h"
#include "synth/correctly_rounded_tables.h"
#include "synth/scalar_math.h"

namespace velmora::math {
namespace {

enum class Function { sine, cosine, arctangent, exp2, log2 };

const char* nameOf(Function f) {
    switch (f) {
    case Function::sine: return "sine";
    case Function::cosine: return "cosine";
    case Function::arctangent: return "arctangent";
    case Function::exp2: return "exp2";
    default: return "log2";
    }
}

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

// MPFR's value rounded to nearest double, subnormals included.
class Oracle {
public:
    Oracle() {
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        mpfr_init2(argument_, 53);
        mpfr_init2(result_, 53);
    }
    ~Oracle() {
        mpfr_clear(argument_);
        mpfr_clear(result_);
        mpfr_free_cache();
    }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    double operator()(Function f, double x) {
        mpfr_set_d(argument_, x, MPFR_RNDN);
        int inexact = 0;
        switch (f) {
        case Function::sine: inexact = mpfr_sin(result_, argument_, MPFR_RNDN); break;
        case Function::cosine: inexact = mpfr_cos(result_, argument_, MPFR_RNDN); break;
        case Function::arctangent: inexact = mpfr_atan(result_, argument_, MPFR_RNDN); break;
        case Function::exp2: inexact = mpfr_exp2(result_, argument_, MPFR_RNDN); break;
        case Function::log2: inexact = mpfr_log2(result_, argument_, MPFR_RNDN); break;
        }
        mpfr_subnormalize(result_, inexact, MPFR_RNDN);
        return mpfr_get_d(result_, MPFR_RNDN);
    }

private:
    mpfr_t argument_;
    mpfr_t result_;
};

double evaluate(Function f, double x) {
    switch (f) {
    case Function::sine: return correctlyRoundedSine(x);
    case Function::cosine: return correctlyRoundedCosine(x);
    case Function::arctangent: return correctlyRoundedArctangent(x);
    case Function::exp2: return correctlyRoundedExp2(x);
    default: return correctlyRoundedLog2(x);
    }
}

double evaluateInFixedPoint(Function f, double x) {
    switch (f) {
    case Function::sine: return correctly_rounded_detail::sineInFixedPoint(x);
    case Function::cosine: return correctly_rounded_detail::cosineInFixedPoint(x);
    case Function::arctangent: return correctly_rounded_detail::arctangentInFixedPoint(x);
    case Function::exp2: return correctly_rounded_detail::exp2InFixedPoint(x);
    default: return correctly_rounded_detail::log2InFixedPoint(x);
    }
}

// Same double, or both NaN.
bool same(double a, double b) { return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b)); }

int randomCount() {
    const char* text = std::getenv("VELMORA_MATH_CHECKS");
    if (text == nullptr) return 400000;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && n > 0 && n < 1000000000 ? static_cast<int>(n) : 400000;
}

// Counts and reports (the first few of) the arguments where f differs from MPFR.
class Checker {
public:
    explicit Checker(Function f, bool fixedPoint = false) : function_(f), fixedPoint_(fixedPoint) {}
    ~Checker() { EXPECT_EQ(failures_, 0) << nameOf(function_) << ": " << failures_ << " of " << checks_ << " differ"; }
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    void check(double x) {
        ++checks_;
        const double expected = oracle_(function_, x);
        const double actual = fixedPoint_ ? evaluateInFixedPoint(function_, x) : evaluate(function_, x);
        if (same(actual, expected)) return;
        if (++failures_ <= 5)
            ADD_FAILURE() << nameOf(function_) << (fixedPoint_ ? " (fixed point)" : "") << " of " << std::hexfloat << x
                          << " gave " << actual << ", expected " << expected;
    }

private:
    Function function_ = Function::sine;
    bool fixedPoint_ = false;
    Oracle oracle_;
    int64_t checks_ = 0;
    int64_t failures_ = 0;
};

// Uniform in [low, high).
double uniform(std::mt19937_64& random, double low, double high) {
    return low + (high - low) * std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

// Log-uniform magnitude in [2^lowExponent, 2^highExponent), random sign if asked.
double logUniform(std::mt19937_64& random, double lowExponent, double highExponent, bool bothSigns) {
    const double m = std::exp2(uniform(random, lowExponent, highExponent));
    return bothSigns && (random() & 1) != 0 ? -m : m;
}

double anyBitPattern(std::mt19937_64& random) { return fromBits(random()); }

TEST(CorrectlyRounded, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double huge = std::numeric_limits<double>::max();
    struct Case {
        Function f;
        double x;
        double expected;
    };
    const Case cases[] = {
        {Function::sine, 0.0, 0.0},
        {Function::sine, -0.0, -0.0},
        {Function::sine, tiny, tiny},
        {Function::sine, -tiny, -tiny},
        {Function::sine, inf, nan},
        {Function::sine, -inf, nan},
        {Function::sine, nan, nan},
        {Function::cosine, 0.0, 1.0},
        {Function::cosine, -0.0, 1.0},
        {Function::cosine, inf, nan},
        {Function::cosine, nan, nan},
        {Function::arctangent, 0.0, 0.0},
        {Function::arctangent, -0.0, -0.0},
        {Function::arctangent, tiny, tiny},
        {Function::arctangent, inf, 0x1.921fb54442d18p+0},
        {Function::arctangent, -inf, -0x1.921fb54442d18p+0},
        {Function::arctangent, huge, 0x1.921fb54442d18p+0},
        {Function::arctangent, 1.0, 0x1.921fb54442d18p-1},
        {Function::arctangent, nan, nan},
        {Function::exp2, 0.0, 1.0},
        {Function::exp2, -0.0, 1.0},
        {Function::exp2, 1.0, 2.0},
        {Function::exp2, -1.0, 0.5},
        {Function::exp2, 1023.0, 0x1p1023},
        {Function::exp2, 1024.0, inf},
        {Function::exp2, huge, inf},
        {Function::exp2, inf, inf},
        {Function::exp2, -1022.0, 0x1p-1022},
        {Function::exp2, -1074.0, tiny},
        {Function::exp2, -1074.5, tiny},
        {Function::exp2, -1075.0, 0.0}, // half the smallest subnormal: ties to the even 0
        {Function::exp2, -0x1.0cc0000000001p+10, 0.0},
        {Function::exp2, -inf, 0.0},
        {Function::exp2, nan, nan},
        {Function::log2, 1.0, 0.0},
        {Function::log2, 2.0, 1.0},
        {Function::log2, 0.5, -1.0},
        {Function::log2, 0x1p-1022, -1022.0},
        {Function::log2, tiny, -1074.0},
        {Function::log2, 0x1p1023, 1023.0},
        {Function::log2, 0.0, -inf},
        {Function::log2, -0.0, -inf},
        {Function::log2, -1.0, nan},
        {Function::log2, -tiny, nan},
        {Function::log2, inf, inf},
        {Function::log2, -inf, nan},
        {Function::log2, nan, nan},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(same(evaluate(c.f, c.x), c.expected))
            << nameOf(c.f) << " of " << std::hexfloat << c.x << " gave " << evaluate(c.f, c.x);
    // And MPFR agrees with every entry above.
    Oracle oracle;
    for (const Case& c : cases) EXPECT_TRUE(same(oracle(c.f, c.x), c.expected)) << nameOf(c.f) << " " << c.x;
}

TEST(CorrectlyRounded, SineAndCosineOfPhases) {
    std::mt19937_64 random(1);
    const int n = randomCount();
    for (Function f : {Function::sine, Function::cosine}) {
        Checker checker(f);
        for (int i = 0; i < n; ++i) {
            checker.check(uniform(random, -8.0, 8.0)); // one or two turns
            checker.check(logUniform(random, -30.0, 24.0, true)); // phases up to 2^24
            if (i % 4 == 0) checker.check(logUniform(random, 24.0, 60.0, true)); // beyond
            if (i % 4 == 0) checker.check(anyBitPattern(random));
        }
        // Floats, as the single forms pass them, and multiples of pi/2 and pi/2048.
        for (int k = -2000; k <= 2000; ++k) {
            checker.check(static_cast<double>(static_cast<float>(k * 0.7853981633974483)));
            checker.check(k * 1.5707963267948966);
            checker.check(k * 0.0015339807878856412);
        }
        // The double nearest a multiple of pi/2 known to come closest to it.
        checker.check(0x1.6ac5b262ca1ffp+849);
        checker.check(0x1.921fb54442d18p+0);
        checker.check(0x1.921fb54442d18p+1);
        checker.check(std::numeric_limits<double>::max());
        checker.check(0x1p-26);
        checker.check(-0x1p-26);
        checker.check(0x1.fffffffffffffp-27);
        checker.check(0x1p-27);
        checker.check(0x1p23);
        checker.check(0x1.0000000000001p23);
    }
}

TEST(CorrectlyRounded, ArctangentOfAllMagnitudes) {
    std::mt19937_64 random(2);
    const int n = randomCount();
    Checker checker(Function::arctangent);
    for (int i = 0; i < n; ++i) {
        checker.check(uniform(random, -4.0, 4.0));
        checker.check(logUniform(random, -30.0, 60.0, true));
        if (i % 4 == 0) checker.check(anyBitPattern(random));
    }
    for (int k = -256; k <= 256; ++k) checker.check(k / 16.0);
    for (double x : {0x1p-27, 0x1.fffffffffffffp-28, 0x1p54, 0x1.0000000000001p54, 0.000314159261}) checker.check(x);
}

TEST(CorrectlyRounded, Exp2OfNormalAndSubnormalResults) {
    std::mt19937_64 random(3);
    const int n = randomCount();
    Checker checker(Function::exp2);
    for (int i = 0; i < n; ++i) {
        checker.check(uniform(random, -1022.0, 1024.0)); // normal results
        checker.check(uniform(random, -1076.0, -1021.0)); // subnormal results and the edges
        checker.check(uniform(random, -16.0, 16.0)); // what the engine's powers give
        checker.check(logUniform(random, -60.0, 0.0, true)); // near 1
        if (i % 4 == 0) checker.check(anyBitPattern(random));
    }
    for (int k = -1080 * 64; k <= 1030 * 64; ++k) checker.check(k / 64.0);
    // Just below 1024, where x * 64 rounds up to 65536.
    for (double x : {0x1.ffff9c4602a22p+9, 0x1.fffffffffffffp+9, 0x1.fffffcp+9, 0x1.ffff8p+9}) checker.check(x);
}

TEST(CorrectlyRounded, Log2OfPositiveNumbers) {
    std::mt19937_64 random(4);
    const int n = randomCount();
    Checker checker(Function::log2);
    for (int i = 0; i < n; ++i) {
        checker.check(fromBits(random() & 0x7fefffffffffffffu)); // (0, inf), subnormals included
        checker.check(fromBits(random() & 0x000fffffffffffffu)); // subnormals
        checker.check(uniform(random, 0.5, 2.0)); // near 1
        checker.check(1.0 + logUniform(random, -52.0, -10.0, true)); // nearer 1
        if (i % 4 == 0) checker.check(anyBitPattern(random));
    }
    // The doubles next to 1 and to powers of two.
    for (int k = 1; k <= 4096; ++k) {
        checker.check(1.0 + k * 0x1p-52);
        checker.check(1.0 - k * 0x1p-53);
        checker.check(0x1p-700 * (1.0 + k * 0x1p-52));
        checker.check(0x1p300 * (1.0 - k * 0x1p-53));
    }
}

// Arguments whose exact result lies within about 2^-40 of an ulp of a
// rounding boundary, beyond the double-double evaluation: made by inverting
// the function at a midpoint between two doubles. exp2 near 0 and log2 near
// 1 are where such cases are closest.
TEST(CorrectlyRounded, CasesNearRoundingBoundaries) {
    mpfr_t midpoint, inverse;
    mpfr_init2(midpoint, 200);
    mpfr_init2(inverse, 53);
    std::mt19937_64 random(5);
    Checker exp2Checker(Function::exp2);
    Checker log2Checker(Function::log2);
    Checker sineChecker(Function::sine);
    Checker arctangentChecker(Function::arctangent);
    for (int i = 0; i < 20000; ++i) {
        // exp2 x = 1 + (2k + 1) 2^-53 (or 1 - (2k + 1) 2^-54): x = log2 of it, tiny.
        const double k = std::floor(std::exp2(uniform(random, 0.0, 30.0)));
        const bool below = (random() & 1) != 0;
        mpfr_set_d(midpoint, (2.0 * k + 1.0) * (below ? -0x1p-54 : 0x1p-53), MPFR_RNDN);
        mpfr_add_ui(midpoint, midpoint, 1, MPFR_RNDN);
        mpfr_log2(inverse, midpoint, MPFR_RNDN);
        exp2Checker.check(mpfr_get_d(inverse, MPFR_RNDN));
        // log2 x = a midpoint near 1 from above: x near 2.
        mpfr_set_d(midpoint, (2.0 * k + 1.0) * 0x1p-53, MPFR_RNDN);
        mpfr_add_ui(midpoint, midpoint, 1, MPFR_RNDN);
        mpfr_exp2(inverse, midpoint, MPFR_RNDN);
        log2Checker.check(mpfr_get_d(inverse, MPFR_RNDN));
        // sin x and atan x a midpoint just below a small power of two.
        const double e = std::floor(uniform(random, -26.0, -8.0));
        mpfr_set_d(midpoint, std::ldexp(1.0 - (2.0 * k + 1.0) * 0x1p-54, static_cast<int>(e)), MPFR_RNDN);
        mpfr_asin(inverse, midpoint, MPFR_RNDN);
        sineChecker.check(mpfr_get_d(inverse, MPFR_RNDN));
        mpfr_tan(inverse, midpoint, MPFR_RNDN);
        arctangentChecker.check(mpfr_get_d(inverse, MPFR_RNDN));
    }
    mpfr_clear(midpoint);
    mpfr_clear(inverse);
}

// The plain-double first stage of sine and cosine: its value stays within its
// stated bound of the exact one, where the reduced argument is largest (x
// next to an odd multiple of pi/4096), where it is smallest (next to multiples
// of pi/2048 and of pi/2), at the edges of the argument ranges, and for the
// float phases the engine passes; the functions give MPFR's result there.
TEST(CorrectlyRounded, SineFirstStageStaysWithinItsBound) {
    mpfr_t exact, angle;
    mpfr_init2(exact, 256);
    mpfr_init2(angle, 256);
    const double bound = correctly_rounded_detail::sineFirstStageBound();
    double largest = 0.0;
    Checker sine(Function::sine), cosine(Function::cosine);
    auto check = [&](double x) {
        if (!(x >= 0x1p-27 && x <= 0x1p23)) return;
        sine.check(x);
        cosine.check(x);
        for (int quarterOffset = 0; quarterOffset <= 1; ++quarterOffset) {
            double high = 0.0, low = 0.0;
            correctly_rounded_detail::sineFirstStage(x, quarterOffset, &high, &low);
            mpfr_set_d(angle, x, MPFR_RNDN);
            if (quarterOffset == 0)
                mpfr_sin(exact, angle, MPFR_RNDN);
            else
                mpfr_cos(exact, angle, MPFR_RNDN);
            mpfr_sub_d(exact, exact, high, MPFR_RNDN);
            mpfr_sub_d(exact, exact, low, MPFR_RNDN);
            mpfr_abs(exact, exact, MPFR_RNDN);
            const double error = mpfr_get_d(exact, MPFR_RNDU);
            if (error > largest) largest = error;
            EXPECT_LE(error, bound) << (quarterOffset == 0 ? "sine" : "cosine") << " of " << std::hexfloat << x;
        }
    };
    // x next to (k + 1/2) pi/2048, k pi/2048 and k pi/2, a few doubles either side.
    auto around = [&](double multiple, double unit) {
        mpfr_const_pi(angle, MPFR_RNDN);
        mpfr_mul_d(angle, angle, multiple * unit, MPFR_RNDN);
        double x = mpfr_get_d(angle, MPFR_RNDN);
        for (int i = 0; i < 3; ++i) x = std::nextafter(x, 0.0);
        for (int i = 0; i < 7; ++i) {
            check(x);
            x = std::nextafter(x, 1e300);
        }
    };
    std::mt19937_64 random(8);
    const int n = randomCount() / 40 + 1;
    for (int i = 0; i < n; ++i) {
        const double k = std::floor(logUniform(random, 0.0, 32.3, false));
        around(k + 0.5, 1.0 / 2048.0);
        around(k, 1.0 / 2048.0);
        around(std::floor(k / 1024.0), 0.5);
        check(uniform(random, 0.0, 8.0));
        check(logUniform(random, -27.0, 23.0, false));
        const float p = static_cast<float>(uniform(random, 0.0, 64.0));
        check(static_cast<double>(static_cast<float>(2.0 * 3.14 * static_cast<double>(p))));
    }
    for (double x : {0x1p-27, 0x1.0000000000001p-27, 0x1p-26, 0x1.fffffffffffffp-12, 0x1p-11, 0x1.fffffffffffffp+1, 4.0,
                     0x1.0000000000001p+2, 0x1p12, 0x1.fffffffffffffp+22, 0x1p23})
        check(x);
    mpfr_clear(exact);
    mpfr_clear(angle);
    std::printf("largest first-stage error 2^%.2f (bound 2^%.0f)\n", std::log2(largest), std::log2(bound));
}

// The 320-bit paths on their own: the double-double paths rarely reach them.
TEST(CorrectlyRounded, FixedPointPathsAlone) {
    std::mt19937_64 random(6);
    const int n = randomCount() / 50 + 1;
    Checker sine(Function::sine, true), cosine(Function::cosine, true), arctangent(Function::arctangent, true),
        exp2(Function::exp2, true), log2(Function::log2, true);
    for (int i = 0; i < n; ++i) {
        const double phase = logUniform(random, -26.0, 1024.0, true);
        sine.check(phase);
        cosine.check(phase);
        arctangent.check(logUniform(random, -27.0, 80.0, true));
        exp2.check(uniform(random, -1074.9, 1023.9));
        exp2.check(logUniform(random, -54.0, 0.0, true));
        log2.check(fromBits(random() & 0x7fefffffffffffffu));
        log2.check(1.0 + logUniform(random, -52.0, -1.0, true));
    }
}

// The tables the double-double paths read are the exact values rounded.
TEST(CorrectlyRounded, TablesAreRoundedExactValues) {
    using namespace correctly_rounded_detail;
    mpfr_t exact, part;
    mpfr_init2(exact, 300);
    mpfr_init2(part, 53);
    auto expectPair = [&](const DoubleDouble& d, const char* what, int index) {
        mpfr_set(part, exact, MPFR_RNDN);
        const double high = mpfr_get_d(part, MPFR_RNDN);
        mpfr_sub_d(exact, exact, high, MPFR_RNDN);
        const double low = mpfr_get_d(exact, MPFR_RNDN);
        EXPECT_TRUE(d.high == high && d.low == low) << what << " " << index;
    };
    for (int i = 0; i <= 1024; ++i) {
        mpfr_const_pi(exact, MPFR_RNDN);
        mpfr_mul_si(exact, exact, i, MPFR_RNDN);
        mpfr_div_ui(exact, exact, 2048, MPFR_RNDN);
        mpfr_sin(exact, exact, MPFR_RNDN);
        expectPair(kSineTable[i], "sine", i);
    }
    for (int j = 0; j < 64; ++j) {
        mpfr_set_d(exact, j / 64.0, MPFR_RNDN);
        mpfr_exp2(exact, exact, MPFR_RNDN);
        expectPair(kExp2Table[j], "exp2", j);
    }
    for (int j = 0; j < 128; ++j) {
        mpfr_set_d(exact, kLog2Reciprocal[j], MPFR_RNDN);
        mpfr_log2(exact, exact, MPFR_RNDN);
        mpfr_neg(exact, exact, MPFR_RNDN);
        if (j >= 53) mpfr_sub_ui(exact, exact, 1, MPFR_RNDN);
        expectPair(kLog2Table[j], "log2", j);
    }
    for (int k = 0; k <= 16; ++k) {
        mpfr_set_d(exact, k / 16.0, MPFR_RNDN);
        mpfr_atan(exact, exact, MPFR_RNDN);
        expectPair(kArctangentTable[k], "arctangent", k);
    }
    mpfr_clear(exact);
    mpfr_clear(part);
}

// The scalar forms the engine calls: sine, cosine and arctangent are the
// functions above; power (a, b) is 0 for a = 0, else 2^(b log2 a) with the
// product rounded to a double.
TEST(CorrectlyRounded, ScalarMathForms) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 1000; ++i) {
        const double x = uniform(random, -100.0, 100.0);
        EXPECT_TRUE(same(sineD(x), correctlyRoundedSine(x)));
        EXPECT_TRUE(same(cosineD(x), correctlyRoundedCosine(x)));
        EXPECT_TRUE(same(arctangentD(x), correctlyRoundedArctangent(x)));
        const float xf = static_cast<float>(x);
        EXPECT_EQ(bitsOf(static_cast<double>(sineF(xf))),
                  bitsOf(static_cast<double>(static_cast<float>(correctlyRoundedSine(static_cast<double>(xf))))));
        const double a = uniform(random, 0.0, 4.0);
        const double b = uniform(random, -20.0, 20.0);
        EXPECT_TRUE(same(powerD(a, b), correctlyRoundedExp2(b * correctlyRoundedLog2(a))));
    }
    EXPECT_EQ(powerD(0.0, 0.0), 0.0);
    EXPECT_EQ(powerD(0.0, -3.0), 0.0);
    EXPECT_EQ(powerD(2.0, 0.0), 1.0);
    EXPECT_EQ(powerD(2.0, 10.0), 1024.0);
    EXPECT_EQ(powerD(0.25, 0.5), 0.5);
    EXPECT_TRUE(std::isnan(powerD(-2.0, 2.0)));
    EXPECT_NEAR(powerF(1.0594631f, 12.0f), 2.0f, 1e-5f);
}

} // namespace
} // namespace velmora::math
