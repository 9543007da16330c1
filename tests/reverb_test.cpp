#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/reverb.h"
#include "format/device_kinds.h"
#include "synth/scalar_math.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

using namespace velmora;

namespace {

constexpr uint8_t K = KEEP;
const float kEpsilon = static_cast<float>(math::kAntiDenormal);

Reverb reverbWith(const std::vector<std::vector<uint8_t>>& rows) {
    const std::vector<uint8_t> body = test::columnMajor(rows, Reverb::kColumns);
    Reverb reverb(static_cast<int>(rows.size()), body.data());
    reverb.onRow();
    // 255 is KEEP in a row: the first row's bytes are also set directly, so 255 means a level of 1.
    for (int c = 0; c < Reverb::kColumns; ++c) reverb.setCurrent(c, rows[0][static_cast<size_t>(c)]);
    return reverb;
}

// Left output for an input that is `impulse` at frame 0 (both sides) and silent after.
std::vector<float> impulseResponse(Reverb& reverb, int frames, float impulse) {
    std::vector<float> buffer(2 * static_cast<size_t>(frames), 0.0f);
    buffer[0] = impulse;
    buffer[1] = impulse;
    EXPECT_TRUE(reverb.render(buffer.data(), frames, 1.0f));
    std::vector<float> left(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        left[static_cast<size_t>(i)] = buffer[2 * static_cast<size_t>(i)];
        EXPECT_EQ(buffer[2 * static_cast<size_t>(i)], buffer[2 * static_cast<size_t>(i) + 1])
            << "sides differ at " << i;
    }
    return left;
}

double energy(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
    return sum;
}

} // namespace

TEST(Reverb, ImpulseReachesTheWetOutputAfterTheShortestCombWithItsSign) {
    for (const float impulse : {1.0f, -0.5f}) {
        SCOPED_TRACE(impulse);
        Reverb reverb = reverbWith({{0, 255, 248, 10, 131}});
        const std::vector<float> left = impulseResponse(reverb, 1200, impulse);
        for (int i = 0; i < 1116; ++i)
            ASSERT_LT(std::fabs(left[static_cast<size_t>(i)]), 1e-20f) << "early output at " << i;
        // Comb 7 returns the impulse unchanged; the four empty all-passes negate it four times.
        EXPECT_NEAR(left[1116], impulse, 1e-6f);
    }
}

TEST(Reverb, DryOnlyPassesTheInputPlusTheFloorWhileTheCombsFill) {
    Reverb reverb = reverbWith({{255, 0, 200, 30, 131}});
    std::vector<float> signal = test::testSignal(3000);
    const std::vector<float> input = signal;
    reverb.render(signal.data(), 3000, 1.0f);
    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_EQ(signal[i], static_cast<float>(static_cast<double>(input[i]) + math::kAntiDenormal)) << i;

    // The combs ran meanwhile: turning the wet level up brings the tail.
    reverb.setCurrent(column::reverb::reverbWet, 200);
    std::vector<float> silence(2 * 100, 0.0f);
    reverb.render(silence.data(), 100, 1.0f);
    EXPECT_GT(std::fabs(silence[0]), 1e-3f);
}

TEST(Reverb, DenormalOperandsReadAsZero) {
    // A huge render gain turns a tiny input into a denormal quotient; the
    // reverb's arithmetic reads it as zero, so only the floor comes out. A
    // larger input stays normal and passes.
    const float gain = std::ldexp(1.0f, 100);
    Reverb reverb = reverbWith({{255, 0, 0, 0, 0}});
    float frame[2] = {1e-10f, 1e-5f};
    reverb.render(frame, 1, gain);
    EXPECT_EQ(frame[0], kEpsilon);
    EXPECT_NEAR(frame[1], 1e-5f, 1e-10f);
}

TEST(Reverb, FullCombFeedbackKeepsCirculating) {
    Reverb held = reverbWith({{0, 255, 255, 0, 131}});
    const std::vector<float> tail = impulseResponse(held, 30000, 1.0f);
    EXPECT_GT(energy(tail, 20000, 30000), 0.5 * energy(tail, 2000, 12000));

    Reverb decaying = reverbWith({{0, 255, 150, 0, 131}});
    const std::vector<float> shorter = impulseResponse(decaying, 30000, 1.0f);
    EXPECT_LT(energy(shorter, 20000, 30000), 1e-3 * energy(shorter, 2000, 12000));
}

TEST(Reverb, KeepRowChangesOnlyTheOtherSettings) {
    Reverb stepped = reverbWith({{254, 4, 248, 10, 131}, {K, 100, K, K, K}});
    stepped.onRow();
    stepped.onRow(); // past the last row: nothing
    Reverb direct = reverbWith({{254, 100, 248, 10, 131}});
    std::vector<float> a = test::testSignal(2500);
    std::vector<float> b = a;
    stepped.render(a.data(), 2500, 1.0f);
    direct.render(b.data(), 2500, 1.0f);
    EXPECT_EQ(test::hashFloats(a), test::hashFloats(b));
}

TEST(Reverb, ZeroRenderGainTakesTheInputAsSilence) {
    // Never passed by the mix pass; must not fill the lines with infinities.
    Reverb reverb = reverbWith({{254, 200, 248, 10, 131}});
    std::vector<float> signal = test::testSignal(200);
    reverb.render(signal.data(), 200, 0.0f);
    for (float s : signal) ASSERT_EQ(s, kEpsilon);
    std::vector<float> after(2 * 2000, 0.0f);
    reverb.render(after.data(), 2000, 1.0f);
    for (float s : after) ASSERT_TRUE(std::isfinite(s));
}

TEST(Reverb, GoldenOutput) {
    Reverb reverb = reverbWith({{254, 47, 251, 20, 131}, {K, 120, K, 60, K}, {200, K, 230, K, 40}});
    std::vector<float> signal = test::testSignal(9000);
    for (size_t i = 2 * 3000; i < signal.size(); ++i) signal[i] = 0.0f; // then silence: the tail rings on
    float* at = signal.data();
    for (int row = 0; row < 3; ++row) {
        if (row > 0) reverb.onRow();
        EXPECT_TRUE(reverb.render(at, 3000, 1.0f));
        at += 2 * 3000;
    }
    EXPECT_EQ(test::hashFloats(signal), "04ebf3adacd1743b");

    builder::DevicePlan effect;
    effect.kind = kind::Reverb;
    effect.rows = {{254, 17, 252, 5, 131}};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 8)));
    // The drum has long decayed in the last row; the effect, rendered in every block, still rings.
    const size_t lastRow = 2 * static_cast<size_t>(samplesPerRowFor(142, 4));
    ASSERT_GT(pcm.size(), lastRow);
    EXPECT_TRUE(
        std::any_of(pcm.end() - static_cast<std::ptrdiff_t>(lastRow), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "a4611f4854a38c0f");
}
