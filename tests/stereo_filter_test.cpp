#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/stereo_filter.h"
#include "format/device_kinds.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

using namespace velmora;

namespace {

constexpr uint8_t K = KEEP;

StereoFilter filterWith(const std::vector<std::vector<uint8_t>>& rows) {
    const std::vector<uint8_t> body = test::columnMajor(rows, StereoFilter::kColumns);
    return StereoFilter(static_cast<int>(rows.size()), body.data());
}

// The coefficients a filter gets for these bytes.
StateVariableFilter reference(uint8_t cutoff, uint8_t resonance) {
    StateVariableFilter filter;
    filter.setCoefficients(static_cast<float>(cutoff * StereoFilter::kHertzPerCutoffStep),
                           static_cast<float>(resonance / 255.0));
    return filter;
}

void expectCoefficients(const StereoFilter& filter, const StateVariableFilter& expected) {
    EXPECT_EQ(filter.left().f, expected.f);
    EXPECT_EQ(filter.left().q, expected.q);
    EXPECT_EQ(filter.right().f, expected.f);
    EXPECT_EQ(filter.right().q, expected.q);
}

uint32_t bitsOf(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Noise, then long constant stretches: silence, a different DC level per
// side, negative zeros, tiny and huge values; each stretch ends in noise.
std::vector<float> signalWithConstantStretches() {
    const std::vector<float> noise = test::testSignal(200);
    const float stretches[][2] = {{0.0f, 0.0f},     {0.25f, -0.5f},  {-0.0f, -0.0f}, {0.0f, -0.0f},
                                  {1e-40f, 3e-39f}, {1e30f, -1e30f}, {0.0f, 0.0f}};
    std::vector<float> out;
    for (const auto& level : stretches) {
        out.insert(out.end(), noise.begin(), noise.end());
        for (int i = 0; i < 9000; ++i) out.insert(out.end(), {level[0], level[1]});
    }
    out.insert(out.end(), noise.begin(), noise.end());
    return out;
}

// Renders in blocks of `block` frames with a row before each of the first
// `rows` blocks; `frameByFrame` renders each block one frame per call (the
// plain per-sample path, with nothing to compare a frame against).
std::vector<float> renderBlocks(Device& device, std::vector<float> signal, int block, int rows, bool frameByFrame) {
    const int frames = static_cast<int>(signal.size() / 2);
    for (int start = 0, b = 0; start < frames; start += block, ++b) {
        if (b < rows) device.onRow();
        const int count = std::min(block, frames - start);
        float* at = signal.data() + 2 * static_cast<size_t>(start);
        if (frameByFrame) {
            for (int i = 0; i < count; ++i) device.render(at + 2 * static_cast<size_t>(i), 1, 1.0f);
        } else {
            device.render(at, count, 1.0f);
        }
    }
    return signal;
}

} // namespace

TEST(StereoFilter, CoefficientsChangeOnlyWhenCutoffOrResonanceIsLatched) {
    StereoFilter filter = filterWith({{1, K, K}, {K, 100, K}, {2, K, K}, {K, K, 128}, {K, 0, K}});

    // Mode alone: the coefficients stay 0 (never set), so low-pass output is practically silent.
    filter.onRow();
    expectCoefficients(filter, StateVariableFilter{});
    std::vector<float> signal = test::testSignal(500);
    filter.render(signal.data(), 500, 1.0f);
    for (float s : signal) ASSERT_LT(std::fabs(s), 1e-16f);

    filter.onRow(); // cutoff 100, resonance still 0
    expectCoefficients(filter, reference(100, 0));
    filter.onRow(); // mode only: no recompute
    expectCoefficients(filter, reference(100, 0));
    EXPECT_EQ(filter.current(column::filter::filterMode), 2);
    filter.onRow(); // resonance only: recomputed with the current cutoff
    expectCoefficients(filter, reference(100, 128));
    filter.onRow(); // cutoff 0: 0 Hz, f = 1e-24
    EXPECT_EQ(filter.left().f, static_cast<float>(math::kAntiDenormal));
    // Past the last row nothing is latched or recomputed.
    filter.onRow();
    expectCoefficients(filter, reference(0, 128));
    // Cutoff byte 255 (KEEP in a row) would be 44100 Hz: f = 1.
    EXPECT_EQ(reference(255, 0).f, 1.0f);
}

TEST(StereoFilter, ModeZeroPassesBitForBitAndFreezesTheState) {
    const std::vector<float> input = test::testSignal(900);
    const std::vector<float> first(input.begin(), input.begin() + 600);
    const std::vector<float> middle(input.begin() + 600, input.begin() + 1200);
    const std::vector<float> last(input.begin() + 1200, input.end());

    // Low-pass, then mode 0, then low-pass again.
    StereoFilter switched = filterWith({{1, 90, 200}, {0, K, K}, {1, K, K}});
    // Low-pass over the first and last pieces only.
    StereoFilter reference = filterWith({{1, 90, 200}});

    std::vector<float> a = first, b = middle, c = last;
    switched.onRow();
    switched.render(a.data(), 300, 1.0f);
    switched.onRow();
    const StateVariableFilter frozen = switched.left();
    switched.render(b.data(), 300, 1.0f);
    EXPECT_EQ(test::hashFloats(b), test::hashFloats(middle)) << "mode 0 output differs from its input";
    EXPECT_EQ(switched.left().low, frozen.low);
    EXPECT_EQ(switched.left().band, frozen.band);
    EXPECT_EQ(switched.left().high, frozen.high);
    EXPECT_EQ(switched.left().notch, frozen.notch);
    switched.onRow();
    switched.render(c.data(), 300, 1.0f);

    std::vector<float> ra = first, rc = last;
    reference.onRow();
    reference.render(ra.data(), 300, 1.0f);
    reference.render(rc.data(), 300, 1.0f);
    EXPECT_EQ(test::hashFloats(a), test::hashFloats(ra));
    EXPECT_EQ(test::hashFloats(c), test::hashFloats(rc)) << "the filter did not continue from its frozen state";
}

TEST(StereoFilter, SidesHaveIndependentStates) {
    StereoFilter filter = filterWith({{1, 60, 100}});
    filter.onRow();
    std::vector<float> signal = test::testSignal(400);
    for (size_t i = 1; i < signal.size(); i += 2) signal[i] = 0.0f;
    filter.render(signal.data(), 400, 1.0f);
    for (size_t i = 1; i < signal.size(); i += 2) ASSERT_LT(std::fabs(signal[i]), 1e-16f) << "left leaked into right";
    EXPECT_NE(filter.left().low, filter.right().low);
}

// Constant input lets the filter settle; the frames copied from then on must
// be what running every frame gives, bit for bit, in every mode.
TEST(StereoFilter, SettledOutputOnConstantInputIsBitExact) {
    const std::vector<float> signal = signalWithConstantStretches();
    for (const std::vector<std::vector<uint8_t>>& rows : std::vector<std::vector<std::vector<uint8_t>>>{
             {{1, 200, 40}, {2, K, K}, {3, 90, 250}, {4, K, 0}, {5, 250, K}},
             {{1, 3, 0}, {3, 254, 128}, {4, 40, 255}, {2, 120, K}, {0, K, K}}}) {
        StereoFilter copied = filterWith(rows);
        StereoFilter stepped = filterWith(rows);
        const std::vector<float> fast = renderBlocks(copied, signal, 6000, static_cast<int>(rows.size()), false);
        const std::vector<float> plain = renderBlocks(stepped, signal, 6000, static_cast<int>(rows.size()), true);
        ASSERT_EQ(fast.size(), plain.size());
        for (size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(bitsOf(fast[i]), bitsOf(plain[i])) << "sample " << i;
    }
}

// Left and right in register lanes against one filter after the other, bit
// for bit, on random rows over noise and constant stretches.
TEST(StereoFilter, LanesMatchThePlainLoop) {
#if VELMORA_HAS_SSE2_KERNELS
    const std::vector<float> signal = signalWithConstantStretches();
    RandomGenerator random;
    auto byte = [&]() -> uint8_t { return static_cast<uint8_t>(static_cast<int>(random.unit() * 255.0f) & 0xFF); };
    for (int trial = 0; trial < 12; ++trial) {
        std::vector<std::vector<uint8_t>> rows;
        for (int r = 0; r < 8; ++r)
            rows.push_back({static_cast<uint8_t>(1 + byte() % 7), byte(), byte()}); // modes 1..7
        StereoFilter lanes = filterWith(rows);
        StereoFilter plain = filterWith(rows);
        std::vector<float> a = signal, b = signal;
        const int frames = static_cast<int>(signal.size() / 2);
        for (int start = 0, block = 1 + trial * 37; start < frames; start += block) {
            lanes.onRow();
            plain.onRow();
            const int count = std::min(block, frames - start);
            lanes.renderLanes(a.data() + 2 * static_cast<size_t>(start), count);
            plain.renderPlain(b.data() + 2 * static_cast<size_t>(start), count);
            block = 1 + (block * 7 + 1000) % 9000;
        }
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(bitsOf(a[i]), bitsOf(b[i])) << "trial " << trial << " sample " << i;
        for (const auto& [x, y] : {std::pair{lanes.left(), plain.left()}, std::pair{lanes.right(), plain.right()}}) {
            EXPECT_EQ(bitsOf(x.low), bitsOf(y.low));
            EXPECT_EQ(bitsOf(x.high), bitsOf(y.high));
            EXPECT_EQ(bitsOf(x.band), bitsOf(y.band));
            EXPECT_EQ(bitsOf(x.notch), bitsOf(y.notch));
        }
    }
#else
    GTEST_SKIP() << "no SSE2 kernels in this build";
#endif
}

TEST(StereoFilter, GoldenOutput) {
    // A sweep through every mode, with rows that change only one byte.
    StereoFilter filter =
        filterWith({{1, 40, 0}, {K, 120, K}, {2, K, 230}, {3, 200, K}, {4, K, 50}, {5, K, K}, {0, 10, K}});
    std::vector<float> signal = test::testSignal(3500);
    float* at = signal.data();
    for (int row = 0; row < 7; ++row) {
        filter.onRow();
        EXPECT_TRUE(filter.render(at, 500, 1.0f));
        at += 2 * 500;
    }
    EXPECT_EQ(test::hashFloats(signal), "4da4ef04ced7daa4");

    builder::DevicePlan effect;
    effect.kind = kind::StereoFilter;
    effect.rows = {{1, 30, 180}, {K, 60, K}, {2, K, K}, {K, 20, 240}};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 5)));
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "b44896ea4238fc93");
}
