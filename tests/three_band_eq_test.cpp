// Three-band equaliser (kind 9): three stages in series over one filter set
// that left and right samples share in storage order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/three_band_eq.h"
#include "synth/state_variable_filter.h"
#include "format/device_kinds.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::columnMajor;

// Levels, then cutoff and resonance bytes of the low, middle and high filter.
const std::vector<uint8_t> kFilters = {100, 90, 60, 120, 170, 80};

std::vector<uint8_t> row(uint8_t low, uint8_t mid, uint8_t high) {
    return {low, mid, high, kFilters[0], kFilters[1], kFilters[2], kFilters[3], kFilters[4], kFilters[5]};
}

std::vector<float> equalise(const std::vector<std::vector<uint8_t>>& rows, const std::vector<float>& input) {
    const auto body = columnMajor(rows, ThreeBandEq::kColumns);
    ThreeBandEq eq(static_cast<int>(rows.size()), body.data());
    return test::renderInBlocks(eq, input, {700, 301}, static_cast<int>(rows.size()));
}

TEST(ThreeBandEq, NeutralLevelsPassTheInput) {
    const auto input = test::testSignal(3000);
    EXPECT_EQ(equalise({row(128, 128, 128)}, input), input);
}

// Each stage on its own (the others neutral, which pass their input exactly)
// against one reference filter that sees left and right samples in turn.
TEST(ThreeBandEq, EachStageUsesItsOutputsAndOneSharedFilter) {
    struct StageOutputs {
        int cut, boost;
        float cutoff, resonance;
    };
    const StageOutputs stages[] = {
        {2, 1, static_cast<float>(100 * 2.0), static_cast<float>(90 / 255.0)},
        {4, 3, static_cast<float>(60 / 255.0 * 44100.0), static_cast<float>(120 / 255.0)},
        {1, 2, static_cast<float>(170 / 255.0 * 44100.0), static_cast<float>(80 / 255.0)},
    };
    const auto input = test::testSignal(1500);
    for (int stage = 0; stage < 3; ++stage) {
        for (int level : {0, 64, 128, 129, 254}) {
            std::vector<uint8_t> levels = {128, 128, 128};
            levels[static_cast<size_t>(stage)] = static_cast<uint8_t>(level);
            const auto out = equalise({row(levels[0], levels[1], levels[2])}, input);

            StateVariableFilter filter;
            filter.setCoefficients(stages[stage].cutoff, stages[stage].resonance);
            const float gain = static_cast<float>((level - 128) / 127.0 * 20.0);
            for (size_t i = 0; i < input.size(); ++i) {
                const double x = input[i];
                float expected;
                if (level <= 128) {
                    const double u = filter.process(input[i], stages[stage].cut);
                    expected = static_cast<float>(u + (x - u) * (level * 0.0078125));
                } else {
                    expected = static_cast<float>(
                        x + static_cast<double>(filter.process(input[i], stages[stage].boost)) * gain);
                }
                ASSERT_EQ(out[i], expected) << "stage " << stage << " level " << level << " sample " << i;
            }
        }
    }
}

TEST(ThreeBandEq, LeftOnlyInputChangesTheRight) {
    auto leftOnly = test::testSignal(2000);
    for (size_t i = 1; i < leftOnly.size(); i += 2) leftOnly[i] = 0.0f;
    const std::vector<float> silence(leftOnly.size(), 0.0f);
    const auto fed = equalise({row(0, 200, 40)}, leftOnly);
    const auto quiet = equalise({row(0, 200, 40)}, silence);
    double difference = 0.0;
    for (size_t i = 1; i < fed.size(); i += 2) difference += std::fabs(static_cast<double>(fed[i]) - quiet[i]);
    EXPECT_GT(difference, 1.0);
}

TEST(ThreeBandEq, FiltersStartSilentAndUpdateFromTheirOwnColumns) {
    const auto input = test::testSignal(1000);
    // No row has set any filter: a stage at 0 passes only its (silent) cut output.
    std::vector<uint8_t> levelsOnly(ThreeBandEq::kColumns, 0);
    for (float s : equalise({levelsOnly}, input)) ASSERT_LT(std::fabs(s), 1e-20f);

    // A row with only the middle resonance recomputes the middle filter with
    // the cutoff already latched.
    std::vector<uint8_t> first = row(128, 30, 128);
    first[column::eq::midResonance] = 0;
    std::vector<uint8_t> second(ThreeBandEq::kColumns, KEEP);
    second[column::eq::midResonance] = 120;
    const auto body = columnMajor({first, second}, ThreeBandEq::kColumns);
    ThreeBandEq stepped(2, body.data());
    stepped.onRow();
    stepped.onRow();
    auto out = input;
    stepped.render(out.data(), 1000, 1.0f);
    EXPECT_EQ(out, equalise({row(128, 30, 128)}, input));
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

// Constant input lets the shared filters settle; the frames copied from then
// on must be what running every frame gives, bit for bit.
TEST(ThreeBandEq, SettledOutputOnConstantInputIsBitExact) {
    const std::vector<float> signal = signalWithConstantStretches();
    const std::vector<uint8_t> change = {254, 128, 10, KEEP, KEEP, 200, 30, KEEP, KEEP};
    const std::vector<uint8_t> boost = {200, 250, 129, 255, 0, 20, 250, 254, 255};
    // Fast low and middle filters, a slow ringing high filter: it settles last.
    const std::vector<uint8_t> slowHigh = {0, 0, 200, 250, 0, 250, 0, 1, 250};
    for (const std::vector<std::vector<uint8_t>>& rows : std::vector<std::vector<std::vector<uint8_t>>>{
             {row(0, 200, 90), change, row(128, 128, 128), boost}, {boost, row(64, 0, 254)}, {slowHigh}}) {
        const auto body = columnMajor(rows, ThreeBandEq::kColumns);
        ThreeBandEq copied(static_cast<int>(rows.size()), body.data());
        ThreeBandEq stepped(static_cast<int>(rows.size()), body.data());
        const std::vector<float> fast = renderBlocks(copied, signal, 7000, static_cast<int>(rows.size()), false);
        const std::vector<float> plain = renderBlocks(stepped, signal, 7000, static_cast<int>(rows.size()), true);
        ASSERT_EQ(fast.size(), plain.size());
        for (size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(bitsOf(fast[i]), bitsOf(plain[i])) << "sample " << i;
    }
}

TEST(ThreeBandEq, Golden) {
    const std::vector<uint8_t> change = {254, 128, 10, KEEP, KEEP, 200, 30, KEEP, KEEP};
    const auto out = equalise({row(0, 200, 90), change}, test::testSignal(6000));
    EXPECT_EQ(test::hashFloats(out), "b1fc10ba996193fd");

    builder::DevicePlan effect;
    effect.kind = kind::ThreeBandEq;
    effect.rows = {{0, 200, 90, 100, 90, 60, 120, 170, 80}, {254, 128, 10, KEEP, KEEP, 200, 30, KEEP, KEEP}};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 4)));
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "7b87cd432749fc25");
}

} // namespace
} // namespace velmora
