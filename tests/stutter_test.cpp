// Stutter (kind 19): row commands switch between gate, repeat, crush,
// stretch and bypass; each mode rewrites the buffer in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "effects/stutter.h"
#include "format/device_kinds.h"
#include "tests/support/effect_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using Row = std::vector<uint8_t>;

// A row of KEEP with the given leading bytes.
Row command(std::initializer_list<uint8_t> leading) {
    Row row(Stutter::kColumns, KEEP);
    size_t c = 0;
    for (uint8_t b : leading) row[c++] = b;
    return row;
}

std::vector<float> stutter(const std::vector<Row>& rows, const std::vector<float>& input,
                           const std::vector<int>& blocks = {1000, 377}) {
    const auto body = test::columnMajor(rows, Stutter::kColumns);
    Stutter device(static_cast<int>(rows.size()), body.data());
    return test::renderInBlocks(device, input, blocks, static_cast<int>(rows.size()));
}

float frameValue(const std::vector<float>& buffer, size_t frame, int side) {
    return buffer[2 * frame + static_cast<size_t>(side)];
}

TEST(Stutter, GateOpensFadesAndCloses) {
    const uint32_t g = 32 * 88;
    const std::vector<float> ones(2 * (2 * g + 300), 1.0f);
    const auto out = stutter({command({1, 32})}, ones);
    auto gainAt = [&](uint32_t t) { return frameValue(out, t, 0); };
    EXPECT_EQ(gainAt(0), 1.0f);
    EXPECT_EQ(gainAt(g - 1), 1.0f);
    for (uint32_t d = 0; d < 100; ++d) ASSERT_EQ(gainAt(g + d), static_cast<float>((100 - d) / 100.0)) << d;
    EXPECT_EQ(gainAt(g + 99), 0.01f);
    for (uint32_t t = g + 100; t <= 2 * g - 100; ++t) ASSERT_EQ(gainAt(t), 0.0f) << t;
    for (uint32_t e = 1; e < 100; ++e) ASSERT_EQ(gainAt(2 * g - e), static_cast<float>((100 - e) / 100.0)) << e;
    EXPECT_EQ(gainAt(2 * g - 99), 0.01f);
    EXPECT_EQ(gainAt(2 * g - 1), 0.99f);
    EXPECT_EQ(gainAt(2 * g), 1.0f);
    for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]);
}

// Read orders of repeat mode: forward loops over the first L frames,
// ping-pong runs 0..L-1, then L down to 1. A command row followed by a row
// without one: the command waits for the first render. Column 2 starts at 1.
TEST(Stutter, RepeatReadOrders) {
    struct Case {
        Row row;
        uint32_t length;
        bool pingPong;
    };
    const Case cases[] = {
        {command({2, KEEP, 24, 0}), 24 * 88, false},
        {command({2, KEEP, 1, 1}), 88, true},
        {command({2}), 88, false},
    };
    for (const Case& c : cases) {
        const uint32_t frames = 3 * c.length + 123;
        const auto input = test::testSignal(static_cast<int>(frames));
        const auto body = test::columnMajor({c.row, command({})}, Stutter::kColumns);
        Stutter device(2, body.data());
        device.onRow();
        const auto out = test::renderInBlocks(device, input, {700, 41}, 1);
        for (uint32_t t = 0; t < frames; ++t) {
            uint32_t source = t % c.length;
            if (c.pingPong && t % (2 * c.length) >= c.length) source = c.length - t % c.length;
            for (int side = 0; side < 2; ++side)
                ASSERT_EQ(frameValue(out, t, side), frameValue(input, source, side)) << t;
        }
    }
    // The ping-pong turn, spelled out: ..., 87, 88, 87, ..., 1, 0, 1, ...
    const auto input = test::testSignal(400);
    const auto out = stutter({command({2, KEEP, 1, 1})}, input);
    const std::pair<size_t, size_t> reads[] = {{87, 87}, {88, 88}, {89, 87}, {175, 1}, {176, 0}, {177, 1}};
    for (const auto& [t, source] : reads) EXPECT_EQ(frameValue(out, t, 0), frameValue(input, source, 0)) << t;
}

TEST(Stutter, CrushHoldsQuantisedValues) {
    // Step 2^8 / 65536, a new value every 3 frames; quantising truncates toward zero.
    std::vector<float> input = test::testSignal(900);
    input[0] = -0.3f; // -19660 steps of 1/65536 -> -76 x 256 = -19456
    input[1] = 0.3f;
    const auto out = stutter({command({3, KEEP, KEEP, KEEP, 8, 3})}, input);
    EXPECT_EQ(out[0], -0.296875f);
    EXPECT_EQ(out[1], 0.296875f);
    for (size_t t = 0; t < 900; ++t) {
        for (int side = 0; side < 2; ++side) {
            const double x = frameValue(input, t - t % 3, side);
            const int32_t q = static_cast<int32_t>(x * 65536.0);
            // NOLINTNEXTLINE(bugprone-integer-division): the truncation is what is tested
            const float expected = static_cast<float>(static_cast<double>(q / 256 * 256) / 65536.0);
            ASSERT_EQ(frameValue(out, t, side), expected) << t;
        }
    }
    // Steps beyond 2^30 quantise every value to 0.
    for (uint8_t exponent : {31, 40, 254}) {
        for (float s : stutter({command({3, KEEP, KEEP, KEEP, exponent, 2})}, input)) ASSERT_EQ(s, 0.0f);
    }
}

TEST(Stutter, StretchAtFullRateReproducesTwoSeconds) {
    const int frames = 88200 + 600;
    const auto input = test::testSignal(frames);
    const auto out = stutter({command({4, KEEP, KEEP, KEEP, KEEP, KEEP, 254, 10})}, input, {4410, 999});
    for (int j = 0; j < frames; ++j) {
        for (int side = 0; side < 2; ++side) {
            const float expected = j < 88200 ? frameValue(input, static_cast<size_t>(j), side) : 0.0f;
            ASSERT_EQ(frameValue(out, static_cast<size_t>(j), side), expected) << j;
        }
    }
}

// Rate 0 restarts every 80-frame segment at frame 0, fading in over 64
// frames from the previous segment's continuation (frame 80 on).
TEST(Stutter, StretchCrossFadesIntoEachSegment) {
    const auto input = test::testSignal(400);
    const auto out = stutter({command({4, KEEP, KEEP, KEEP, KEEP, KEEP, 0, 10})}, input);
    for (size_t t = 0; t < 80; ++t) ASSERT_EQ(out[2 * t], input[2 * t]);
    for (size_t segment = 1; segment < 5; ++segment) {
        for (size_t i = 0; i < 80; ++i) {
            const double w = static_cast<double>(i < 64 ? i : 64) / 64.0;
            for (int side = 0; side < 2; ++side) {
                const float expected =
                    static_cast<float>(static_cast<double>(frameValue(input, i, side)) * w +
                                       static_cast<double>(frameValue(input, 80 + i, side)) * (1.0 - w));
                ASSERT_EQ(frameValue(out, 80 * segment + i, side), expected) << segment << " " << i;
            }
        }
    }
}

// Bypass commands, and zero lengths in the modes that divide by them, leave
// the buffer bit for bit unchanged.
TEST(Stutter, BypassAndZeroLengthsPassTheInput) {
    const Row rows[] = {
        command({0}),
        command({7}),
        command({200}),
        command({1, 0}), // gate half-period 0
        command({2, KEEP, 0}), // repeat length 0
        command({2, KEEP, 3, 2}), // repeat direction 2
        command({3, KEEP, KEEP, KEEP, 4, 0}), // crush hold 0
        command({4, KEEP, KEEP, KEEP, KEEP, KEEP, 127, 0}), // stretch segment 0
    };
    const auto input = test::testSignal(3000);
    for (const Row& row : rows) EXPECT_EQ(stutter({row}, input), input) << int(row[0]);
}

TEST(Stutter, Golden) {
    const std::vector<Row> rows = {
        command({2, KEEP, 3, 1}),
        command({}),
        command({1, 2}),
        command({3, KEEP, KEEP, KEEP, 6, 5}),
        command({4, KEEP, KEEP, KEEP, KEEP, KEEP, 127, 20}),
        command({KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, 60}),
        command({2, KEEP, 24, 0}),
        command({0}),
    };
    const auto out = stutter(rows, test::testSignal(24000), {2000, 3000, 1500, 2500, 4000, 3000, 4000, 4000});
    EXPECT_EQ(test::hashFloats(out), "e05535d5d118fdea");

    builder::DevicePlan effect;
    effect.kind = kind::Stutter;
    effect.rows = {command({2, KEEP, 3, 1}), command({1, 2}), command({3, KEEP, KEEP, KEEP, 6, 5}),
                   command({4, KEEP, KEEP, KEEP, KEEP, KEEP, 127, 20}), command({0})};
    const std::vector<int16_t> pcm = test::renderPcm(builder::buildImage(test::drumThrough(effect, 6)));
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(test::hashPcm(pcm), "7ea66af216f0d957");
}

} // namespace
} // namespace velmora
