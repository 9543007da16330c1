// The sine over an array, in every version this build and processor have,
// against the scalar correctly rounded sine bit for bit: hard arguments (the
// edges of the vector first stage's range, results it leaves undecided,
// special values), the chorus's phases and a random sweep, for every length
// up to two AVX2 groups and a tail, from an unaligned start, and in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "synth/correctly_rounded.h"
#include "synth/sine_batch.h"

namespace velmora::math {
namespace {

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

std::vector<SineKernel> kernelsHere() {
    std::vector<SineKernel> kernels = {SineKernel::scalar, SineKernel::fastest};
    if (hasSineKernel(SineKernel::sse2)) kernels.push_back(SineKernel::sse2);
    if (hasSineKernel(SineKernel::avx2)) kernels.push_back(SineKernel::avx2);
    return kernels;
}

const char* nameOf(SineKernel kernel) {
    switch (kernel) {
    case SineKernel::scalar: return "scalar";
    case SineKernel::sse2: return "SSE2";
    case SineKernel::avx2: return "AVX2";
    default: return "fastest";
    }
}

// Whether the plain-double first stage decides sin |x| on its own.
bool firstStageDecides(double x) {
    double high = 0.0, low = 0.0;
    correctly_rounded_detail::sineFirstStage(std::fabs(x), 0, &high, &low);
    const double bound = correctly_rounded_detail::sineFirstStageBound();
    return high + (low + bound) == high + (low - bound);
}

// Each argument with both signs.
std::vector<double> hardArguments() {
    const double limit = 0x1p23;
    const double tiny = 0x1p-26;
    const double pi = 3.141592653589793;
    std::vector<double> magnitudes = {0.0,
                                      std::numeric_limits<double>::denorm_min(),
                                      0x1p-1060,
                                      std::numeric_limits<double>::min(),
                                      0x1p-30,
                                      std::nextafter(tiny, 0.0),
                                      tiny,
                                      std::nextafter(tiny, 1.0),
                                      std::nextafter(limit, 0.0),
                                      limit,
                                      std::nextafter(limit, 2.0 * limit),
                                      0x1p24,
                                      1e22,
                                      0x1p1000,
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(),
                                      fromBits(0x7ff0000000000001u), // signalling
                                      fromBits(0x7ff8000000000123u)}; // with a payload
    // Odd multiples of pi/4096 (the reduced argument at its largest),
    // multiples of pi/2048 (at 0) and of pi (results near 0, which the
    // first stage mostly leaves undecided), small and near the limit.
    for (int k = 1; k < 64; k += 2) magnitudes.push_back(k * (pi / 4096.0));
    for (double k : {1.0, 5.0, 1023.0, 1024.0, 1025.0, 2047.0, 2048.0, 4095.0, 1e6, 1.7e7})
        magnitudes.push_back(k * (pi / 2048.0));
    for (double k : {1.0, 2.0, 3.0, 100.0, 1000.0, 2.6e6}) magnitudes.push_back(k * pi);
    std::vector<double> arguments;
    for (double m : magnitudes) {
        arguments.push_back(m);
        arguments.push_back(-m);
    }
    // Phases as the chorus steps them: float steps across a turn and beyond.
    const double step = static_cast<double>(static_cast<float>(10.0 / 44100.0 * 0.5));
    double phase = 0.0;
    for (int j = 0; j < 40000; ++j) {
        phase = phase + step;
        if (j % 97 == 0) arguments.push_back(phase + static_cast<double>(static_cast<float>(pi * 0.25)));
    }
    float p = 0.0f;
    for (int k = 0; k < 513; ++k) {
        arguments.push_back(static_cast<double>(p));
        p += 0.0123f;
    }
    return arguments;
}

std::vector<double> randomArguments() {
    std::mt19937_64 random(2048);
    std::uniform_real_distribution<double> turn(0.0, 6.283185307179586);
    std::uniform_real_distribution<double> wide(-0x1p23, 0x1p23);
    std::vector<double> arguments;
    for (int i = 0; i < 150000; ++i) {
        switch (i % 3) {
        case 0: arguments.push_back(turn(random)); break;
        case 1: arguments.push_back(wide(random)); break;
        default: arguments.push_back(fromBits(random())); break; // every exponent, NaNs included
        }
    }
    return arguments;
}

// Index of the first result whose bits differ from the scalar sine's, or -1.
int firstDifference(const std::vector<double>& arguments, const double* results, int count, int start) {
    for (int i = 0; i < count; ++i)
        if (bitsOf(results[i]) != bitsOf(correctlyRoundedSine(arguments[static_cast<size_t>(start + i)])))
            return start + i;
    return -1;
}

TEST(SineBatch, HardArgumentsReachEveryPathOfTheVectorVersions) {
    const std::vector<double> arguments = hardArguments();
    int undecided = 0;
    for (double x : arguments) {
        const double a = std::fabs(x);
        if (a >= 0x1p-26 && a <= 0x1p23 && !firstStageDecides(x)) ++undecided;
    }
    // The lanes handed on to the scalar function for want of a decision.
    EXPECT_GE(undecided, 8);
}

TEST(SineBatch, EveryVersionGivesTheScalarSineForEveryLengthAndStart) {
    for (const std::vector<double>& arguments : {hardArguments(), randomArguments()}) {
        const int size = static_cast<int>(arguments.size());
        for (SineKernel kernel : kernelsHere()) {
            SCOPED_TRACE(nameOf(kernel));
            // The whole array at once, and from an odd start (unaligned for
            // both vector widths) in place.
            std::vector<double> results(arguments.size(), 7.0);
            sineBatch(kernel, arguments.data(), results.data(), size);
            ASSERT_EQ(firstDifference(arguments, results.data(), size, 0), -1);
            std::vector<double> inPlace = arguments;
            sineBatch(kernel, inPlace.data() + 1, inPlace.data() + 1, size - 1);
            ASSERT_EQ(bitsOf(inPlace[0]), bitsOf(arguments[0]));
            ASSERT_EQ(firstDifference(arguments, inPlace.data() + 1, size - 1, 1), -1);
            // Every short length from every start of a stretch, leaving the
            // element after the last alone.
            for (int length = 0; length <= 9; ++length) {
                for (int start = 0; start + length < size && start < 3000; start += 1 + length) {
                    SCOPED_TRACE("length " + std::to_string(length) + ", start " + std::to_string(start));
                    double out[10] = {7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0};
                    sineBatch(kernel, arguments.data() + start, out, length);
                    ASSERT_EQ(firstDifference(arguments, out, length, start), -1);
                    ASSERT_EQ(out[length], 7.0);
                }
            }
        }
    }
}

} // namespace
} // namespace velmora::math
