// Multi-voice chorus (kind 24): per voice and channel a swept delay line with
// feedback; the output is the sum of the voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "effects/multi_chorus.h"
#include "synth/scalar_math.h"
#include "format/device_kinds.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using Row = std::vector<uint8_t>;

MultiChorus makeChorus(const std::vector<Row>& rows, std::vector<uint8_t>& body) {
    body = test::columnMajor(rows, MultiChorus::kColumns);
    return MultiChorus(static_cast<int>(rows.size()), body.data());
}

std::vector<float> chorus(const std::vector<Row>& rows, const std::vector<float>& input,
                          const std::vector<int>& blocks = {1200, 555}) {
    std::vector<uint8_t> body;
    MultiChorus device = makeChorus(rows, body);
    return test::renderInBlocks(device, input, blocks, static_cast<int>(rows.size()));
}

// One voice, base delay 14112 (column 2 = 255), no sweep: every delay value
// is D = 14113 frames. An impulse comes out at once (dry), after D frames
// through the line, and every D frames after that scaled by wet x feedback.
TEST(MultiChorus, ImpulseEchoesEveryD) {
    const size_t d = 14113;
    const float dry = static_cast<float>(200 / 255.0);
    const float wet = static_cast<float>(180 / 255.0);
    const float feedback = static_cast<float>(100 / 255.0);

    std::vector<uint8_t> body;
    MultiChorus device = makeChorus({{200, 180, 0, 0, 100, 17, 207, 1}}, body);
    device.onRow();
    device.setCurrent(column::chorus::chorusDelay, 255);
    // Left impulse at frame 0, right impulse at frame 5: the channels stay apart.
    std::vector<float> input(2 * (3 * d + 20), 0.0f);
    input[0] = 1.0f;
    input[2 * 5 + 1] = 1.0f;
    const auto out = test::renderInBlocks(device, input, {5000, 3333}, 0);

    const float line0 = static_cast<float>(static_cast<double>(dry) * feedback + 1.0);
    const float echo1 = static_cast<float>(static_cast<double>(line0) * wet);
    const float line1 = static_cast<float>(static_cast<double>(echo1) * feedback);
    const float echo2 = static_cast<float>(static_cast<double>(line1) * wet);
    const float line2 = static_cast<float>(static_cast<double>(echo2) * feedback);
    const float echo3 = static_cast<float>(static_cast<double>(line2) * wet);
    for (int side = 0; side < 2; ++side) {
        const size_t start = side == 0 ? 0 : 5;
        for (size_t j = 0; j < out.size() / 2; ++j) {
            float expected = 0.0f;
            if (j == start) expected = dry;
            if (j == start + d) expected = echo1;
            if (j == start + 2 * d) expected = echo2;
            if (j == start + 3 * d) expected = echo3;
            ASSERT_EQ(out[2 * j + static_cast<size_t>(side)], expected) << "side " << side << " frame " << j;
        }
    }
}

// A single swept voice without feedback or dry part, against the delay read
// as described: phase advanced before the sine, right lines offset, the
// delay split by floor and the fraction weighting the newer neighbour.
TEST(MultiChorus, SweptTapFollowsTheDelayValue) {
    const int frames = 3000;
    const auto input = test::testSignal(frames);
    const auto out = chorus({{0, 254, 10, 200, 0, 254, 100, 1}}, input);

    const double wet = static_cast<float>(254 / 255.0);
    const float base = static_cast<float>(static_cast<double>(static_cast<float>(10 / 255.0)) * 14112.0);
    const float depth = static_cast<float>(static_cast<double>(base) * static_cast<float>(200 / 255.0));
    const double rate = static_cast<float>(static_cast<double>(static_cast<float>(254 / 255.0)) / 44100.0 * 10.0);
    const double offset = static_cast<float>(99.0 / 255.0 * 3.1400001049041748 * 0.5);
    auto in = [&](int j, int side) {
        return j < 0 ? 0.0 : static_cast<double>(input[2 * static_cast<size_t>(j) + static_cast<size_t>(side)]);
    };
    double phase = 0.0;
    for (int j = 0; j < frames; ++j) {
        phase += rate;
        for (int side = 0; side < 2; ++side) {
            const double s = std::sin(phase + (side == 1 ? offset : 0.0));
            const float delay = static_cast<float>(static_cast<double>(depth) * s + 1.0 + static_cast<double>(base));
            const int n = static_cast<int>(std::floor(delay));
            const double t = static_cast<float>(static_cast<double>(delay) - n);
            const double older = in(j - n, side);
            const double newer = in(j - n + 1, side);
            const float expected = static_cast<float>((older + (newer - older) * t) * wet);
            ASSERT_EQ(out[2 * static_cast<size_t>(j) + static_cast<size_t>(side)], expected) << j << " " << side;
        }
    }
}

TEST(MultiChorus, VoiceCounts) {
    const auto input = test::testSignal(2000);
    // No voices: silence, and the lines stand still.
    {
        std::vector<uint8_t> body;
        MultiChorus paused =
            makeChorus({{200, 150, 60, 40, 90, 30, 20, 0}, {KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, 3}}, body);
        const auto silent = test::renderInBlocks(paused, input, {2000}, 1);
        for (float s : silent) ASSERT_EQ(s, 0.0f);
        paused.onRow();
        auto resumed = input;
        paused.render(resumed.data(), 2000, 1.0f);
        EXPECT_EQ(resumed, chorus({{200, 150, 60, 40, 90, 30, 20, 3}}, input));
    }
    // Counts above six use the six voices there are.
    EXPECT_EQ(chorus({{200, 150, 254, 40, 90, 30, 20, 9}}, input), chorus({{200, 150, 254, 40, 90, 30, 20, 6}}, input));
    // A base delay below 0 is held at 0: with column 2 = 0 the second voice
    // matches the first, so two voices give twice one voice.
    const auto one = chorus({{200, 150, 0, 40, 90, 30, 20, 1}}, input);
    const auto two = chorus({{200, 150, 0, 40, 90, 30, 20, 2}}, input);
    for (size_t i = 0; i < one.size(); ++i) ASSERT_EQ(two[i], 2.0f * one[i]) << i;
    for (float s : chorus({{254, 254, 1, 254, 254, 254, 254, 6}}, input)) ASSERT_TRUE(std::isfinite(s));
}

// The delivered settings: five voices, 51 / 255 base delay, light feedback.
TEST(MultiChorus, Golden) {
    const auto out = chorus({{254, 254, 51, 75, 68, 17, 207, 5}}, test::testSignal(20000), {4410, 2000, 7000});
    EXPECT_EQ(test::hashFloats(out), "a18ab228e0878103");

    builder::DevicePlan effect;
    effect.kind = kind::MultiChorus;
    effect.rows = {{254, 254, 51, 75, 68, 17, 207, 5}};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 6)));
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "8a1a57b607da9869");
}

// The vector versions of the voice loop against the scalar one, bit for bit:
// every voice count (and one above six), base delays held at 0 (a delay of
// about one frame, whose read touches the slot about to be written), extreme
// depth, feedback and levels (255 too, which no row can latch), voices whose
// phases differ (a count that grows), blocks of varying length.
TEST(MultiChorus, VoiceLoopVersionsGiveTheScalarBits) {
    std::vector<chorus::Kernel> kernels;
    for (chorus::Kernel kernel : {chorus::Kernel::fastest, chorus::Kernel::sse2, chorus::Kernel::avx2})
        if (chorus::hasKernel(kernel)) kernels.push_back(kernel);
    std::mt19937 random(11);
    // Columns: dry, wet, delay, depth, feedback, rate, phase, voices.
    std::vector<std::vector<Row>> cases = {
        {{200, 150, 0, 0, 90, 30, 20, 1}, {KEEP, KEEP, KEEP, 254, KEEP, 254, KEEP, 6}},
        {{254, 254, 1, 254, 254, 254, 254, 6}, {0, 254, 0, 3, 254, 1, 0, 4}},
        {{254, 254, 51, 75, 68, 17, 207, 5}},
    };
    for (int voices = 0; voices <= 7; ++voices) {
        std::vector<Row> rows;
        for (int r = 0; r < 6; ++r) {
            Row row(MultiChorus::kColumns);
            for (uint8_t& byte : row) byte = static_cast<uint8_t>(random() % 255);
            // The count grows through the rows, so later voices start with
            // phases of their own; the last row holds the count under test.
            row[column::chorus::chorusVoices] = static_cast<uint8_t>(voices == 7 ? 9 : std::min(voices, r + 1));
            if (r == 5) row[column::chorus::chorusVoices] = static_cast<uint8_t>(voices == 7 ? 9 : voices);
            rows.push_back(row);
        }
        cases.push_back(rows);
    }
    const std::vector<int> blocks = {1, 64, 65, 7, 300, 2, 129, 3000, 63};
    const auto input = test::testSignal(20000);
    for (size_t n = 0; n < cases.size(); ++n) {
        for (int extreme = 0; extreme < 2; ++extreme) {
            const auto render = [&](chorus::Kernel kernel) {
                std::vector<uint8_t> body;
                MultiChorus device = makeChorus(cases[n], body);
                device.useKernel(kernel);
                auto out = input;
                int done = 0;
                for (size_t b = 0; done < 20000; ++b) {
                    if (b < cases[n].size()) device.onRow();
                    if (extreme == 1)
                        for (int column : {column::chorus::chorusDry, column::chorus::chorusWet,
                                           column::chorus::chorusDepth, column::chorus::chorusFeedback})
                            device.setCurrent(column, 255);
                    const int block = std::min(blocks[b % blocks.size()], 20000 - done);
                    device.render(out.data() + 2 * static_cast<size_t>(done), block, 1.0f);
                    done += block;
                }
                return out;
            };
            const auto scalar = render(chorus::Kernel::scalar);
            for (chorus::Kernel kernel : kernels) {
                const auto vector = render(kernel);
                ASSERT_EQ(std::memcmp(vector.data(), scalar.data(), scalar.size() * sizeof(float)), 0)
                    << "case " << n << ", extreme " << extreme << ", kernel " << static_cast<int>(kernel);
            }
        }
    }
}

} // namespace
} // namespace velmora
