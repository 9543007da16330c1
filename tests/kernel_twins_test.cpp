// Every SSE2 kernel against its plain scalar twin, bit for bit: the rounding
// conversion (fast sine and cosine, the chorus, the unison shapes), the
// unison voice's copy loops (saw and square shapes among them) and filter
// coefficient runs (also in AVX2), the chorus voice runs (also in AVX2), the
// mix pass's route addition, and the reverb's block with its denormal
// handling. Inputs reach the edges:
// denormals, signed zeros, NaN, infinities, large values and the odd tail of
// a pass.
//
// NaN payloads: where two different NaNs meet, which one an operation
// returns depends on its operand order, which the compiler may swap (also
// in the vector version). The NaNs fed in are therefore the one the
// processor makes itself (sign set, quiet, no payload), so that every NaN in
// play has the same bits.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "effects/multi_chorus_lanes.h"
#include "effects/reverb_kernels.h"
#include "engine/mix_kernels.h"
#include "instruments/unison_filter_run.h"
#include "instruments/unison_kernels.h"
#include "synth/fast_trig.h"
#include "synth/kernels.h"
#include "synth/scalar_math.h"

#if VELMORA_HAS_SSE2_KERNELS
#include <xmmintrin.h>
#endif

namespace velmora {
namespace {

// Picks a same-width unsigned integer for the type and copies the bytes into it. Comparing these
// bits tells -0.0 from +0.0 and NaN from NaN, which == cannot do.
template <typename T>
auto bitsOf(T v) {
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    Bits b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Inverse of bitsOf. The static_assert rejects a Bits type whose width differs from T.
template <typename T, typename Bits>
T fromBits(Bits b) {
    static_assert(sizeof(T) == sizeof(Bits));
    T v{};
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// These are the single- and double-precision forms of the processor-made NaN described at the top
// of the file, so they match any NaN the kernels create.
const float kMadeNanF = fromBits<float>(uint32_t{0xffc00000u});
const double kMadeNanD = fromBits<double>(uint64_t{0xfff8000000000000u});
// denorm_min is the smallest positive subnormal, the value most likely to be flushed or
// mishandled.
const float kDenormalF = std::numeric_limits<float>::denorm_min();
const double kDenormalD = std::numeric_limits<double>::denorm_min();
const float kInfinityF = std::numeric_limits<float>::infinity();
const double kInfinityD = std::numeric_limits<double>::infinity();

// Index of the first element whose bits differ, or -1.
template <typename T>
int firstDifference(const T* a, const T* b, int count) {
    // The comparison is bit for bit, so differing signed zeros or NaN patterns count. A count of 0
    // returns -1.
    for (int i = 0; i < count; ++i)
        if (bitsOf(a[i]) != bitsOf(b[i])) return i;
    return -1;
}

#if !VELMORA_HAS_SSE2_KERNELS
// Test bodies are compiled out by #if when there are no SSE2 kernels, so the test reports a skip
// instead of an empty pass.
#define SKIP_WITHOUT_SSE2() GTEST_SKIP() << "no SSE2 kernels in this build: only the scalar versions exist"
#else
// With the kernels present the macro becomes a no-op expression, so the call sites still compile
// as statements.
#define SKIP_WITHOUT_SSE2() (void)0
#endif

// ---------------------------------------------------------------------------
// Rounding conversion

TEST(KernelTwins, RoundingConversionAgreesOnEdgesAndAcrossTheRange) {
    SKIP_WITHOUT_SSE2();
#if VELMORA_HAS_SSE2_KERNELS
    // The list holds ties at halves of both signs and 0.49999999999999994, the largest double
    // below 0.5, for which x + 0.5 rounds to 1.0. It also holds doubles above 2^52, all of them
    // integers, values either side of the int64 limit at 2^63, and out-of-range values, infinities
    // and NaNs.
    std::vector<double> inputs = {0.0,
                                  -0.0,
                                  0.5,
                                  -0.5,
                                  1.5,
                                  -1.5,
                                  2.5,
                                  -2.5,
                                  0.49999999999999994,
                                  -0.49999999999999994,
                                  kDenormalD,
                                  -kDenormalD,
                                  0x1p52 + 1.0,
                                  0x1p53,
                                  -0x1p53 - 2.0,
                                  0x1p62,
                                  0x1p63 - 1024.0,
                                  0x1p63,
                                  -0x1p63,
                                  -0x1p63 - 2048.0,
                                  1e300,
                                  -1e300,
                                  kInfinityD,
                                  -kInfinityD,
                                  kMadeNanD,
                                  std::numeric_limits<double>::quiet_NaN()};
    // Ties and their neighbours throughout the fast sine's quadrant range.
    for (int k = -700000; k <= 700000; k += 997)
        for (double d : {0.5, std::nextafter(0.5, 0.0), std::nextafter(0.5, 1.0)})
            inputs.push_back(static_cast<double>(k) + d);
    // Random bit patterns over every exponent.
    std::mt19937_64 random(18);
    // Random 64-bit patterns cover every exponent, including subnormals, infinities and NaNs with
    // any payload. The results are int64, so payloads cannot leak into the comparison.
    for (int i = 0; i < 200000; ++i) inputs.push_back(fromBits<double>(uint64_t{random()}));

    for (double x : inputs) {
        // ASSERT stops at the first mismatch and prints the input in hexfloat, so the case can be
        // reproduced exactly.
        ASSERT_EQ(math::roundToInt64Scalar(x), math::roundToInt64Sse2(x)) << std::hexfloat << x;
    }
    // The shared floor keeps floorD's value wherever floorD is exact.
    for (double x : {-0.25, 1.0, 2.5, -3.0, -0.0, 1073741823.75, -1073741823.25})
        EXPECT_EQ(math::floorFast(x), math::floorD(x)) << x;
#endif
}

// ---------------------------------------------------------------------------
// Route addition of the mix pass

TEST(KernelTwins, RouteAdditionAndStoreForEveryTailLengthGainAndEdgeValue) {
    SKIP_WITHOUT_SSE2();
#if VELMORA_HAS_SSE2_KERNELS
    // These edges are mixed into both the source and the destination, so each meets the others
    // under addition.
    const float edges[] = {0.0f,       -0.0f,       kDenormalF, -kDenormalF, FLT_MAX, -FLT_MAX,
                           kInfinityF, -kInfinityF, kMadeNanF,  1.0f,        -1.0f,   1e-30f};
    std::mt19937_64 random(21);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    // About one value in five is an edge value; the rest are uniform in [-2, 2].
    auto value = [&] {
        return random() % 5 == 0 ? edges[random() % (sizeof edges / sizeof edges[0])] : uniform(random);
    };
    // The gain bytes run 0, 17, ..., 255, sixteen steps that include gain 0 and gain 1. Each is
    // divided in double and rounded to float, as the mix pass derives it.
    for (int gainByte = 0; gainByte <= 255; gainByte += 17) {
        const float gain = static_cast<float>(static_cast<double>(gainByte) / 255.0);
        // Lengths from 0 to 21 give every tail left over after the vector body, and 0 checks that
        // an empty route touches nothing.
        for (int samples = 0; samples <= 21; ++samples) {
            std::vector<float> source(static_cast<size_t>(samples));
            std::vector<float> scalar(static_cast<size_t>(samples));
            for (int i = 0; i < samples; ++i) {
                source[static_cast<size_t>(i)] = value();
                scalar[static_cast<size_t>(i)] = value();
            }
            // Both destinations start as the same random values, so only the kernel differs.
            std::vector<float> vector = scalar;
            addScaledScalar(scalar.data(), source.data(), gain, scalar.size());
            addScaledSse2(vector.data(), source.data(), gain, vector.size());
            ASSERT_EQ(firstDifference(scalar.data(), vector.data(), samples), -1)
                << "gain byte " << gainByte << ", " << samples << " samples";
            // Storing into a silent buffer is adding into zeros, -0 included.
            std::vector<float> added(static_cast<size_t>(samples), 0.0f);
            // The store buffers are prefilled with 7.0, so any element a store leaves unwritten
            // shows up as a difference.
            std::vector<float> storedScalar(static_cast<size_t>(samples), 7.0f);
            std::vector<float> storedVector(static_cast<size_t>(samples), 7.0f);
            // Adding into +0 is the reference. For example, a product of -0 added to +0 gives +0,
            // so a store must write +0 there, not -0.
            addScaledScalar(added.data(), source.data(), gain, added.size());
            storeScaledScalar(storedScalar.data(), source.data(), gain, storedScalar.size());
            storeScaledSse2(storedVector.data(), source.data(), gain, storedVector.size());
            ASSERT_EQ(firstDifference(added.data(), storedScalar.data(), samples), -1) << "gain byte " << gainByte;
            ASSERT_EQ(firstDifference(added.data(), storedVector.data(), samples), -1) << "gain byte " << gainByte;
        }
    }
    // A route from a buffer into itself reads each sample before writing it.
    std::vector<float> scalar = {1.0f, -2.5f, 3.0e-39f, 0.75f, 1e30f, -0.0f, 0.1f};
    // The destination aliases the source: the vector kernel must load each sample before it
    // overwrites it, as the scalar loop does.
    std::vector<float> vector = scalar;
    addScaledScalar(scalar.data(), scalar.data(), 0.5f, scalar.size());
    addScaledSse2(vector.data(), vector.data(), 0.5f, vector.size());
    EXPECT_EQ(firstDifference(scalar.data(), vector.data(), static_cast<int>(scalar.size())), -1);
#endif
}

// ---------------------------------------------------------------------------
// Unison copy loops

// Shape values with the edges mixed in at random places.
double edgyValue(std::mt19937_64& random) {
    // About one value in four is an edge value; the rest are uniform in [-1, 1].
    const double edges[] = {0.0,        -0.0,        kDenormalD, -kDenormalD, 1e308, -1e308,
                            kInfinityD, -kInfinityD, kMadeNanD,  1.0,         -1.0};
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    if (random() % 4 == 0) return edges[random() % (sizeof edges / sizeof edges[0])];
    return uniform(random);
}

TEST(KernelTwins, UnisonCopyMixForEveryCountAndEdgeValues) {
    SKIP_WITHOUT_SSE2();
#if VELMORA_HAS_SSE2_KERNELS
    std::mt19937_64 random(20);
    // The level sets include a float-rounded 1/255, all levels zero and a subnormal level, so
    // scaling produces zeros and subnormals.
    const std::array<std::array<double, 3>, 4> levelSets = {
        {{1.0, 0.5, 0.0},
         {static_cast<double>(static_cast<float>(1.0 / 255.0)), 1.0, 1.0},
         {0.0, 0.0, 0.0},
         {0.25, 0.75, static_cast<double>(kDenormalF)}}};
    for (const auto& levels : levelSets) {
        // Counts 1 to 32 put each copy in every lane position and tail.
        for (int count = 1; count <= 32; ++count) {
            SCOPED_TRACE("count " + std::to_string(count));
            std::array<std::array<double, 32>, 3> values = {};
            std::array<double, 32> panLeft = {};
            std::array<double, 32> panRight = {};
            for (auto& oscillator : values)
                for (double& v : oscillator) v = edgyValue(random);
            for (int k = 0; k < 32; ++k) {
                // For k % 3 == 2 the left pan is -0 and the right pan is 1. Otherwise the left pan
                // is 2^-(k % 5), so k = 1 gives 0.5 on both sides.
                panLeft[static_cast<size_t>(k)] = (k % 3 == 2) ? -0.0 : std::ldexp(1.0, -(k % 5));
                panRight[static_cast<size_t>(k)] = 1.0 - panLeft[static_cast<size_t>(k)];
            }
            std::array<double, 32> scalarLeft = {}, scalarRight = {}, vectorLeft = {}, vectorRight = {};
            // One CopyMix is reused; only the output pointers change between the two calls, so
            // both kernels read identical inputs.
            unison::CopyMix mix;
            for (int osc = 0; osc < 3; ++osc) {
                mix.values[osc] = values[static_cast<size_t>(osc)].data();
                mix.levels[osc] = levels[static_cast<size_t>(osc)];
            }
            mix.panLeft = panLeft.data();
            mix.panRight = panRight.data();
            mix.count = count;
            mix.partLeft = scalarLeft.data();
            mix.partRight = scalarRight.data();
            unison::mixCopiesScalar(mix);
            mix.partLeft = vectorLeft.data();
            mix.partRight = vectorRight.data();
            unison::mixCopiesSse2(mix);
            // Only the first count outputs are compared, the copies the mix is asked for.
            ASSERT_EQ(firstDifference(scalarLeft.data(), vectorLeft.data(), count), -1);
            ASSERT_EQ(firstDifference(scalarRight.data(), vectorRight.data(), count), -1);
        }
    }
#endif
}

TEST(KernelTwins, UnisonSawAndSquareShapesMatchTheScalarShapes) {
    SKIP_WITHOUT_SSE2();
#if VELMORA_HAS_SSE2_KERNELS
    std::mt19937_64 random(22);
    // The random phases are scaled up to 1e18, far beyond the 32-bit range.
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Around the 32-bit conversion's limit (2x - 0.5 near 2^30), where a pair
    // must leave the lanes, and the values the scalar shape handles alone.
    const double edges[] = {-0.0,
                            0.25,
                            0.75,
                            -0.25,
                            0.5,
                            std::nextafter(0.5, 0.0),
                            1.5,
                            0x1p29 - 0.25,
                            0x1p29 + 0.25,
                            std::nextafter(0x1p29, 0.0),
                            -0x1p29 + 0.25,
                            -0x1p29 - 0.25,
                            0x1p40 + 0.5,
                            1e300,
                            kDenormalD,
                            kInfinityD,
                            -kInfinityD,
                            kMadeNanD};
    // Each scale is run with every count from 0 to 32.
    for (double scale : {1.0, 1e5, 1e9, 1e18}) {
        for (int count = 0; count <= 32; ++count) {
            SCOPED_TRACE("count " + std::to_string(count) + ", scale " + std::to_string(scale));
            std::array<double, 32> phases = {};
            for (size_t k = 0; k < 32; ++k) phases[k] = unit(random) * scale;
            // Each edge value next to an ordinary phase and next to another edge.
            for (size_t k = 0; k < std::size(edges) && 2 * k + 1 < 32; ++k)
                if (random() % 3 == 0) phases[2 * k + random() % 2] = edges[k];
            // Both outputs start zeroed and all 32 entries are compared, so a kernel that writes
            // past count is caught.
            std::array<double, 32> scalar = {};
            std::array<double, 32> vector = {};
            unison::sawValuesScalar(phases.data(), count, scalar.data());
            unison::sawValuesSse2(phases.data(), count, vector.data());
            ASSERT_EQ(firstDifference(scalar.data(), vector.data(), 32), -1) << "saw";
            unison::squareValuesScalar(phases.data(), count, scalar.data());
            unison::squareValuesSse2(phases.data(), count, vector.data());
            ASSERT_EQ(firstDifference(scalar.data(), vector.data(), 32), -1) << "square";
        }
    }
    // Every edge in both lanes of a pair, with every other edge.
    for (double a : edges) {
        for (double b : edges) {
            const double phases[2] = {a, b};
            double scalar[2] = {};
            double vector[2] = {};
            unison::sawValuesScalar(phases, 2, scalar);
            unison::sawValuesSse2(phases, 2, vector);
            ASSERT_EQ(firstDifference(scalar, vector, 2), -1) << std::hexfloat << a << " " << b;
            unison::squareValuesScalar(phases, 2, scalar);
            unison::squareValuesSse2(phases, 2, vector);
            ASSERT_EQ(firstDifference(scalar, vector, 2), -1) << std::hexfloat << a << " " << b;
        }
    }
#endif
}

TEST(KernelTwins, UnisonPhaseStepsForEveryCountLeaveTheUnusedCopies) {
    SKIP_WITHOUT_SSE2();
#if VELMORA_HAS_SSE2_KERNELS
    std::mt19937_64 random(21);
    // Phases are drawn from [0, 1) and multiplied by the scale.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Phases grow without bound: small, song-long and far beyond, plus edges.
    const double scales[] = {1.0, 1e7, 1e15};
    for (double scale : scales) {
        for (int count = 0; count <= 32; ++count) {
            SCOPED_TRACE("count " + std::to_string(count) + ", scale " + std::to_string(scale));
            std::array<double, 32> phases = {};
            std::array<double, 32> offsets = {};
            for (size_t k = 0; k < 32; ++k) {
                phases[k] = unit(random) * scale;
                // The offsets rise in steps of float 0.0002 / 32, so every copy gets a distinct
                // value.
                offsets[k] = static_cast<double>(k) * static_cast<double>(0.0002f) / 32.0;
            }
            // -0 sits at copy 0, a subnormal at copy 3 and a NaN at copy 5. The last two are
            // placed only when they fall inside the count, so the copies left untouched stay
            // ordinary numbers.
            phases[0] = -0.0;
            if (count > 3) phases[3] = kDenormalD;
            if (count > 5) phases[5] = kMadeNanD;
            // The increment is rounded through float, like the other float-derived values fed in.
            const double increment = static_cast<double>(static_cast<float>(unit(random) * 0.01));
            std::array<double, 32> scalar = phases;
            std::array<double, 32> vector = phases;
            // Three steps in a row let any one-step difference compound before the comparison.
            for (int step = 0; step < 3; ++step) {
                unison::stepPhasesScalar(scalar.data(), increment, offsets.data(), count);
                unison::stepPhasesSse2(vector.data(), increment, offsets.data(), count);
            }
            ASSERT_EQ(firstDifference(scalar.data(), vector.data(), 32), -1);
            // Copies from count on must keep their starting bits exactly.
            for (size_t k = static_cast<size_t>(count); k < 32; ++k)
                ASSERT_EQ(bitsOf(scalar[k]), bitsOf(phases[k])) << k;
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// Unison filter coefficient runs

// A cutoff whose angular frequency, rounded to float, is w0.
double cutoffFor(float w0) {
    // The first estimate inverts angle = 2pi x cutoff / rate. The first loop climbs by ulps to the
    // first double whose float angle reaches w0; if the angle jumps past w0, the second loop steps
    // back below it.
    double cutoff = static_cast<double>(w0) * 44100.0 / static_cast<double>(6.2831855f);
    const auto angle = [](double c) {
        return static_cast<float>(static_cast<double>(6.2831855f) * c / static_cast<double>(kSampleRate));
    };
    while (angle(cutoff) < w0) cutoff = std::nextafter(cutoff, kInfinityD);
    while (angle(cutoff) > w0) cutoff = std::nextafter(cutoff, -kInfinityD);
    return cutoff;
}

// Cutoffs the voice can produce (10 to 22000 Hz) and beyond: frames whose
// fast sine or cosine needs the exact functions, angles at the midpoint
// between two floats and either side of it, and the edges.
std::vector<double> edgyCutoffs() {
    // The fixed list spans the range the voice produces and far outside it: both zeros, a
    // subnormal, negatives, huge values, infinities and a NaN.
    std::vector<double> cutoffs = {10.0,      22000.0, 0.0,     -0.0,    kDenormalD, -1000.0,
                                   1e6,       1e12,    -1e12,   1e300,   kInfinityD, -kInfinityD,
                                   kMadeNanD, 11025.0, 22050.0, 44100.0, 33075.0,    7018.73};
    // The angles of a stretch of consecutive floats whose sine or cosine
    // does not round safely from the polynomial.
    int fallbacks = 0;
    // The scan walks consecutive floats up from 0.5, one ulp at a time, and stops after 48 angles
    // or at 3.2, just above pi. It keeps the angles whose sine or cosine fails roundsSafely, the
    // frames that force the exact fallback.
    float next = 0.5f;
    while (fallbacks < 48 && next < 3.2f) {
        const float w0 = next;
        next = std::nextafter(next, 4.0f);
        double s = 0.0, c = 0.0;
        math::trig::sinCos(static_cast<double>(w0), &s, &c);
        float ignored = 0.0f;
        if (math::trig::roundsSafely(s, &ignored) && math::trig::roundsSafely(c, &ignored)) continue;
        cutoffs.push_back(cutoffFor(w0));
        ++fallbacks;
    }
    // The scan must find all 48 before 3.2; otherwise fewer fallback frames are covered.
    EXPECT_EQ(fallbacks, 48);
    std::mt19937_64 random(23);
    std::uniform_real_distribution<double> angle(0.0002, 3.2);
    for (int i = 0; i < 200; ++i) {
        const float w0 = static_cast<float>(angle(random));
        // The cutoff whose angle lies exactly halfway between w0 and the next float, plus one
        // double either side, makes the final rounding to float decide a tie.
        const double midpoint = (static_cast<double>(w0) + static_cast<double>(std::nextafter(w0, 4.0f))) / 2.0 *
                                44100.0 / static_cast<double>(6.2831855f);
        for (double c : {midpoint, std::nextafter(midpoint, 0.0), std::nextafter(midpoint, kInfinityD)})
            cutoffs.push_back(c);
    }
    return cutoffs;
}

TEST(KernelTwins, UnisonFilterRunsMatchTheScalarRunInEveryMode) {
    SKIP_WITHOUT_SSE2();
#if VELMORA_HAS_SSE2_KERNELS
    std::vector<double> pool = edgyCutoffs();
    std::mt19937_64 random(24);
    std::uniform_real_distribution<double> audible(10.0, 22000.0);
    // 4000 random audible cutoffs join the edge cases in the pool.
    for (int i = 0; i < 4000; ++i) pool.push_back(audible(random));
    // Q as the voice makes it (1/255 to 10), and beyond.
    const float qs[] = {static_cast<float>(10.0 / 255.0), 0.7071f, 1.0f, 10.0f, 1e-30f, 1e30f, -2.0f, 0.0f};
#if VELMORA_HAS_AVX2_KERNELS
    // A build with AVX2 kernels may still run on a processor without AVX2, so the runtime check
    // gates those calls.
    const bool avx2 = math::processorHasAvx2();
#endif
    // Modes 0 to 7 are each run with every Q below.
    for (int mode = 0; mode <= 7; ++mode) {
        for (float q : qs) {
            // Runs of every length from 0 to 64 through the pool, so that
            // every value takes every lane position and tail.
            for (size_t first = 0, run = 0; first < pool.size(); first += static_cast<size_t>(run % 65), ++run) {
                // Run lengths cycle through 0 to 64. first advances by each run's length, so
                // consecutive runs tile the pool, and the modulo at the read wraps at its end.
                const int frames = static_cast<int>(run % 65);
                std::array<double, unison::kRunFrames> cutoffs = {};
                for (int j = 0; j < frames; ++j)
                    cutoffs[static_cast<size_t>(j)] = pool[(first + static_cast<size_t>(j)) % pool.size()];
                unison::CoefficientRun scalar, vector;
                unison::runCoefficientsScalar(mode, q, cutoffs.data(), frames, scalar);
                // Each of the five coefficient arrays is compared over the run's frames. The
                // cutoff at the first differing frame is printed, and std::max keeps that index in
                // range.
                const auto check = [&](const unison::CoefficientRun& got, const char* name) {
                    SCOPED_TRACE(std::string(name) + ", mode " + std::to_string(mode) + ", q " + std::to_string(q) +
                                 ", first " + std::to_string(first));
                    for (const auto member :
                         {&unison::CoefficientRun::b0, &unison::CoefficientRun::b1, &unison::CoefficientRun::b2,
                          &unison::CoefficientRun::a1, &unison::CoefficientRun::a2}) {
                        const int at = firstDifference(scalar.*member, got.*member, frames);
                        ASSERT_EQ(at, -1) << std::hexfloat << cutoffs[static_cast<size_t>(std::max(at, 0))];
                    }
                };
                unison::runCoefficientsSse2(mode, q, cutoffs.data(), frames, vector);
                check(vector, "SSE2");
#if VELMORA_HAS_AVX2_KERNELS
                if (avx2) {
                    unison::CoefficientRun wide;
                    unison::runCoefficientsAvx2(mode, q, cutoffs.data(), frames, wide);
                    check(wide, "AVX2");
                }
#endif
            }
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// Reverb block

struct ReverbState {
    // Every line is sized at twice its tuned length. The stores array holds two entries per comb
    // and is aligned to 16 bytes, one SSE register. Positions, one per comb and per all-pass,
    // start at zero.
    std::array<std::vector<float>, Reverb::kCombs> combs = {};
    std::array<std::vector<float>, Reverb::kAllPasses> allPasses = {};
    alignas(16) std::array<float, 2 * Reverb::kCombs> stores = {};
    std::array<int32_t, Reverb::kCombs + Reverb::kAllPasses> positions = {};

    ReverbState() {
        for (size_t k = 0; k < combs.size(); ++k)
            combs[k].assign(2 * static_cast<size_t>(ReverbTuning::combLengths[k]), 0.0f);
        for (size_t j = 0; j < allPasses.size(); ++j)
            allPasses[j].assign(2 * static_cast<size_t>(ReverbTuning::allPassLengths[j]), 0.0f);
    }
};

// The settings as the device derives them from its five bytes.
struct ReverbSettings {
    // The field order matches the braces in the case table below.
    uint8_t dry = 0, wet = 0, feedback = 0, damping = 0, allPass = 0;
};

// The block points into the given state, so the kernel updates lines, stores and positions in
// place across calls. Wet is the square of the wet byte's unit value; the other settings are the
// unit value rounded to float.
ReverbBlock blockFor(ReverbState& state, const ReverbSettings& s, float* buffer, int frames, float gain) {
    auto level = [](uint8_t b) { return static_cast<float>(byteUnit(b)); };
    ReverbBlock b;
    b.buffer = buffer;
    b.frames = frames;
    b.gain = gain;
    // A zero or subnormal gain marks the input as silent, the path the zero-gain and denormal-gain
    // cases exercise.
    b.silentInput = gain == 0.0f || std::fpclassify(gain) == FP_SUBNORMAL;
    b.dry = level(s.dry);
    b.wet = static_cast<float>(byteUnit(s.wet) * byteUnit(s.wet));
    b.combFeedback = level(s.feedback);
    b.damping = level(s.damping);
    b.allPassFeedback = level(s.allPass);
    for (size_t k = 0; k < state.combs.size(); ++k) b.combLines[k] = state.combs[k].data();
    for (size_t j = 0; j < state.allPasses.size(); ++j) b.allPassLines[j] = state.allPasses[j].data();
    b.stores = state.stores.data();
    b.positions = state.positions.data();
    return b;
}

// Where two states differ, or "" when they hold the same bits.
std::string stateDifference(const ReverbState& a, const ReverbState& b) {
    for (size_t k = 0; k < a.combs.size(); ++k) {
        const int at = firstDifference(a.combs[k].data(), b.combs[k].data(), static_cast<int>(a.combs[k].size()));
        if (at >= 0) return "comb " + std::to_string(k) + " line entry " + std::to_string(at);
    }
    for (size_t j = 0; j < a.allPasses.size(); ++j) {
        const int at =
            firstDifference(a.allPasses[j].data(), b.allPasses[j].data(), static_cast<int>(a.allPasses[j].size()));
        if (at >= 0) return "all-pass " + std::to_string(j) + " line entry " + std::to_string(at);
    }
    const int store = firstDifference(a.stores.data(), b.stores.data(), static_cast<int>(a.stores.size()));
    if (store >= 0) return "store " + std::to_string(store);
    if (a.positions != b.positions) return "positions";
    return "";
}

enum class Input { Noise, DenormalsAndZeros, Nan, Huge };

struct ReverbCase {
    const char* name;
    ReverbSettings settings;
    Input input;
    float inputScale;
    float gain;
    // When set, the lines and stores start out holding denormals.
    bool denormalState; // lines and stores start out holding denormals
};

// Every call draws a noise value. DenormalsAndZeros keeps every third sample as noise, and Huge
// scales the noise by 1e30 with an edge value at indices where index % 97 == 5.
float inputSample(Input input, float scale, std::mt19937_64& random, size_t index) {
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const float noise = uniform(random) * scale;
    switch (input) {
    case Input::Noise: return noise;
    case Input::DenormalsAndZeros: {
        const float edges[] = {kDenormalF, -kDenormalF, FLT_MIN / 2.0f, -FLT_MIN / 3.0f,
                               0.0f,       -0.0f,       FLT_MIN,        -FLT_MIN};
        return index % 3 == 0 ? noise : edges[random() % 8];
    }
    // The index runs on across blocks. Blocks of 1 and 7 frames fill indices 0 to 15, so index 37
    // falls in the third block.
    case Input::Nan: return index == 37 ? kMadeNanF : noise;
    case Input::Huge: {
        const float edges[] = {3e38f, -3e38f, FLT_MAX, kInfinityF, -kInfinityF};
        return index % 97 == 5 ? edges[random() % 5] : noise * 1e30f;
    }
    }
    // Never reached, since the switch covers every enumerator; it satisfies compilers that warn
    // about a missing return.
    return noise;
}

TEST(KernelTwins, ReverbBlockMatchesTheScalarTwinWithDenormalsReadAsZero) {
    SKIP_WITHOUT_SSE2();
#if VELMORA_HAS_SSE2_KERNELS
    // In the "huge gain" case, 1e-10 / 2^100 is about 7.9e-41, below FLT_MIN, so every quotient is
    // subnormal.
    const ReverbCase cases[] = {
        {"song settings, noise", {254, 47, 251, 20, 131}, Input::Noise, 1.0f, 1.0f, false},
        {"denormal and signed-zero input, denormal state",
         {254, 17, 252, 5, 131},
         Input::DenormalsAndZeros,
         1.0f,
         1.0f,
         true},
        // The quotient input / gain is a denormal result: kept, then read as zero.
        {"huge gain, denormal quotients", {254, 255, 248, 10, 131}, Input::Noise, 1e-10f, std::ldexp(1.0f, 100), false},
        {"zero gain: silent input", {254, 16, 251, 17, 131}, Input::Noise, 1.0f, 0.0f, true},
        {"denormal gain: silent input", {254, 16, 251, 17, 131}, Input::Noise, 1.0f, kDenormalF, false},
        {"full feedback, no damping, a decaying tail", {128, 255, 255, 0, 255}, Input::Noise, 1e-30f, 1.0f, true},
        {"full damping", {0, 200, 200, 255, 0}, Input::Noise, 1.0f, 1.0f, false},
        {"a NaN", {254, 4, 248, 10, 131}, Input::Nan, 1.0f, 1.0f, false},
        {"huge values and infinities", {254, 47, 251, 20, 131}, Input::Huge, 1.0f, 1.0f, false},
    };
    // Block lengths that wrap every stage, end mid-way and leave odd tails.
    const int blockFrames[] = {1, 7, 1117, 1618, 2941};

    for (const ReverbCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restarts the same seed, so its inputs do not depend on the cases run before
        // it.
        std::mt19937_64 random(22);
        ReverbState scalarState;
        if (c.denormalState) {
            const float denormals[] = {kDenormalF, -kDenormalF, FLT_MIN / 4.0f, -FLT_MIN / 8.0f, -0.0f, 1e-30f};
            for (auto& line : scalarState.combs)
                for (float& v : line) v = denormals[random() % 6];
            for (auto& line : scalarState.allPasses)
                for (float& v : line) v = denormals[random() % 6];
            for (float& v : scalarState.stores) v = denormals[random() % 6];
        }
        // The vector state starts as an exact copy, including any denormal fill.
        ReverbState vectorState = scalarState;
        size_t index = 0;
        // State carries over from block to block, so line wraps and positions accumulate across
        // lengths.
        for (int frames : blockFrames) {
            SCOPED_TRACE("block of " + std::to_string(frames));
            std::vector<float> input(2 * static_cast<size_t>(frames));
            for (float& v : input) v = inputSample(c.input, c.inputScale, random, index++);
            std::vector<float> scalarOut = input;
            std::vector<float> vectorOut = input;

            processReverbBlockScalar(blockFor(scalarState, c.settings, scalarOut.data(), frames, c.gain));
            // The SSE2 block must leave the SSE control and status register as it found it, or
            // later code would run with changed modes.
            const unsigned controlBefore = _mm_getcsr();
            processReverbBlockSse2(blockFor(vectorState, c.settings, vectorOut.data(), frames, c.gain));
            ASSERT_EQ(_mm_getcsr(), controlBefore) << "the control word was not restored";

            const int at = firstDifference(scalarOut.data(), vectorOut.data(), 2 * frames);
            ASSERT_EQ(at, -1) << std::hexfloat << "output " << scalarOut[static_cast<size_t>(std::max(at, 0))] << " vs "
                              << vectorOut[static_cast<size_t>(std::max(at, 0))];
            // After every block the whole state must match as well as the output.
            ASSERT_EQ(stateDifference(scalarState, vectorState), "");
        }
    }
#endif
}

TEST(KernelTwins, ScalarReverbReadsDenormalOperandsAsZeroOfTheirSign) {
    // The twin must not lean on the processor's DAZ bit (off here). Every
    // comb line holds -denormal where it is read next; with no damping each
    // store becomes 0 x 0 + y x 1, which is +0 when y is read as -0 and
    // would be the denormal itself if it were read as it is.
    ReverbState state;
    // Each comb line holds -denormal in its first two entries, the slots read next from position
    // 0.
    for (auto& line : state.combs) line[0] = line[1] = -kDenormalF;
    std::vector<float> buffer(2, 0.0f);
    // The settings give dry 0, wet 255 and feedback, damping and all-pass at 0, for a single
    // frame.
    processReverbBlockScalar(blockFor(state, {0, 255, 0, 0, 0}, buffer.data(), 1, 1.0f));
    for (float store : state.stores) EXPECT_EQ(bitsOf(store), bitsOf(0.0f));
}

// ---------------------------------------------------------------------------
// Chorus voice runs

// Each version runs the same voice on its own copy of a line; after every run
// the lines, write positions and sums must hold the same bits. The delays
// reach the edges of the vector versions: wholes around the lane counts
// (1 reads the slot about to be written), around one line, beyond the 32-bit
// conversion and below 0; the write position passes the end of the line.
TEST(KernelTwins, ChorusVoiceRunsMatchTheScalarRun) {
    SKIP_WITHOUT_SSE2();
#if VELMORA_HAS_SSE2_KERNELS
    // The seeded line has an infinity at every index where i % 1009 == 3, so reads near those
    // slots carry infinities into the sums.
    constexpr int kLength = chorus::kLineLength;
    std::mt19937_64 random(26);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<float> start(static_cast<size_t>(kLength));
    for (size_t i = 0; i < start.size(); ++i) start[i] = i % 1009 == 3 ? kInfinityF : static_cast<float>(unit(random));
    // The AVX2 kernel is added only where hasKernel reports it, so the comparison covers two or
    // three versions.
    std::vector<chorus::Kernel> kernels = {chorus::Kernel::scalar, chorus::Kernel::sse2};
    if (chorus::hasKernel(chorus::Kernel::avx2)) kernels.push_back(chorus::Kernel::avx2);
    // Each kernel keeps its own line across every sweep, write position and pass, so any
    // divergence persists and is caught by the line comparison.
    std::vector<std::vector<float>> lines(kernels.size(), start);

    struct Sweep {
        float base = 0.0f;
        float depth = 0.0f;
    };
    const Sweep sweeps[] = {
        {0.0f, 0.0f},           {0.0f, 1e-7f},     {0.4f, 0.6f},         {2.0f, 2.5f},           {4.0f, 1.5f},
        {5.5f, 1.0f},           {2822.0f, 830.0f}, {14112.0f, 14112.0f}, {kLength - 3.0f, 3.0f}, {kLength - 1.0f, 0.5f},
        {kLength + 2.0f, 2.0f}, {1e9f, 1e9f},      {3e9f, 0.0f},         {-5.0f, 1.0f}};
    const int32_t writes[] = {0, 1, 7, kLength / 2, kLength - 5, kLength - 4, kLength - 3, kLength - 2, kLength - 1};
    const double edges[] = {1.0, -1.0, 0.0, -0.0, 1e10, -1e10, kMadeNanD};
    const float levels[] = {0.0f, 0.5f, static_cast<float>(254.0 / 255.0), 1.0f};
    int frames = 0;
    for (const Sweep& sweep : sweeps) {
        for (int32_t write : writes) {
            for (int pass = 0; pass < 3; ++pass) {
                // Run lengths step by 23 modulo kRunFrames + 1, varying the length from pass to
                // pass between 0 and kRunFrames.
                frames = (frames + 23) % (chorus::kRunFrames + 1);
                std::array<double, chorus::kRunFrames> sines = {};
                chorus::ChannelRun shared;
                shared.frames = frames;
                // The wet and feedback levels are drawn from 0, 0.5, 254/255 and 1.
                shared.wet = levels[random() % 4];
                shared.feedback = levels[random() % 4];
                for (size_t j = 0; j < sines.size(); ++j) {
                    // About one sine in sixteen is an edge value, including a NaN, ±1e10 and both
                    // zeros.
                    sines[j] = random() % 16 == 0 ? edges[random() % 7] : unit(random);
                    // The input is rounded through float before widening, and the dry signal is
                    // three quarters of it.
                    shared.input[j] = static_cast<double>(static_cast<float>(unit(random)));
                    shared.dry[j] = shared.input[j] * 0.75;
                    shared.sum[j] = static_cast<float>(unit(random));
                }
                // Each kernel gets its own copy of the same channel run, since runVoice writes
                // into it.
                std::vector<chorus::ChannelRun> runs(kernels.size(), shared);
                std::vector<int32_t> ends;
                for (size_t i = 0; i < kernels.size(); ++i) {
                    chorus::VoiceRun voice;
                    voice.depth = sweep.depth;
                    voice.base = sweep.base;
                    voice.sines = sines.data();
                    voice.line = lines[i].data();
                    voice.write = write;
                    chorus::runVoice(kernels[i], runs[i], voice);
                    // The write position the voice holds after the run is recorded and compared
                    // across kernels.
                    ends.push_back(voice.write);
                }
                for (size_t i = 1; i < kernels.size(); ++i) {
                    SCOPED_TRACE(std::string(i == 1 ? "SSE2" : "AVX2") + ", base " + std::to_string(sweep.base) +
                                 ", write " + std::to_string(write) + ", frames " + std::to_string(frames));
                    // Index 0 is the scalar run; every vector version must match it in write
                    // position, sums and the whole line.
                    ASSERT_EQ(ends[i], ends[0]);
                    ASSERT_EQ(firstDifference(runs[i].sum, runs[0].sum, frames), -1);
                    ASSERT_EQ(firstDifference(lines[i].data(), lines[0].data(), kLength), -1);
                }
            }
        }
    }
#endif
}

} // namespace
} // namespace velmora
