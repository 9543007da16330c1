#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
