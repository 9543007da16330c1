/*
 * Pins the synth's shared tables and small numeric helpers to exact values: the random generator's
 * first draws, the sine table's extent and anti-denormal offset, the noise pool, the fade curves,
 * the scalar math rules, the note frequency table, the state variable filter's output modes and
 * the band-limited saw. The fixture builds one SharedTables for the whole suite and frees it
 * afterwards; the noise test advances a copy rather than the shared instance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "synth/band_limited_saw.h"
#include "synth/device.h"
#include "synth/scalar_math.h"
#include "synth/shared_tables.h"
#include "synth/state_variable_filter.h"

using namespace velmora;

TEST(RandomGenerator, FirstDrawsFromInitialState) {
    RandomGenerator random;
    // Default-constructed generators start alike, so unit() below is that same first draw, 41,
    // divided by 32767.
    EXPECT_EQ(random.next(), 41);
    RandomGenerator other;
    EXPECT_EQ(other.unit(), static_cast<float>(41.0 / 32767.0));
}

class SharedTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tables = new SharedTables();
        tables->build();
    }
    static void TearDownTestSuite() { delete tables; }
    static SharedTables* tables;
};
SharedTables* SharedTablesTest::tables = nullptr;

TEST_F(SharedTablesTest, SineTableCoversSlightlyLessThanAPeriod) {
    EXPECT_LT(tables->sineTable[512], 1.0f);
    EXPECT_GT(tables->sineTable[512], 0.9999f);
    // If 2048 entries spanned exactly one period, entry 1024 would be sin(pi), zero; a positive
    // value there shows each step is slightly under 1/2048 of a turn.
    EXPECT_GT(tables->sineTable[1024], 0.0f);
    EXPECT_LT(tables->sineTable[2047], 0.0f);
}

TEST_F(SharedTablesTest, WaveLookupAddsTheAntiDenormalOffset) {
    const float offset = static_cast<float>(1e-24);
    // Phase 0.25 lands on entry 512; the offset is added in double and the sum is then rounded to
    // float.
    EXPECT_EQ(tables->waveLookup(0.25f),
              static_cast<float>(static_cast<double>(tables->sineTable[512]) + math::kAntiDenormal));
    EXPECT_EQ(tables->waveLookup(1.0f), tables->waveLookup(0.0f));
    EXPECT_EQ(tables->waveLookup(0.0f), offset);
}

TEST_F(SharedTablesTest, NoisePoolFollowsTheWaveTableDraws) {
    RandomGenerator random;
    // The pool continues the same generator sequence after the 2048 wave-table draws, so skipping
    // 2048 draws reproduces its first entries.
    for (int i = 0; i < 2048; ++i) random.next();
    EXPECT_EQ(tables->noisePool[0], random.unit());
    EXPECT_EQ(tables->noisePool[1], random.unit());
    // The cursor starts at 0 and the first call reads entry 1; the pool repeats after 2^20 calls.
    SharedTables copy = *tables;
    const float first = copy.nextNoise();
    EXPECT_EQ(first, tables->noisePool[1]);
    // One call before the loop plus kNoiseSize - 1 inside makes kNoiseSize calls, so the next call
    // reads entry 1 again.
    for (uint32_t i = 1; i < SharedTables::kNoiseSize; ++i) copy.nextNoise();
    EXPECT_EQ(copy.nextNoise(), first);
}

TEST_F(SharedTablesTest, FadeCurveFacts) {
    EXPECT_EQ(tables->fadeA[0], 65535);
    EXPECT_EQ(tables->fadeB[0], 65535);
    EXPECT_EQ(tables->fadeB[1], 65534);
    // Halfway, 0.875 * 65535 = 57343.125, which the cast truncates to 57343.
    EXPECT_EQ(tables->fadeB[1024], static_cast<uint16_t>((1.0 - 0.125) * 65535.0));
    EXPECT_EQ(tables->fadeA[2047], 8);
    EXPECT_EQ(tables->fadeB[2047], 95);
    EXPECT_EQ(tables->fadeCurve(0, 1.0f), 0.0f);
    EXPECT_EQ(tables->fadeCurve(65535, 1.0f), 0.0f);
    EXPECT_EQ(tables->fadeCurve(0, -0.1f), 0.0f);
    // Both tables start at 65535, and (65535 * 65535) >> 16 is 65534, so amount 0 yields
    // 65534/65535 at either end.
    EXPECT_EQ(tables->fadeCurve(0, 0.0f), static_cast<float>(65534.0 / 65535.0));
    EXPECT_EQ(tables->fadeCurve(65535, 0.0f), static_cast<float>(65534.0 / 65535.0));
    // Worked through: (57343 * 65535) >> 16 is 57342, so this expects 57342/65535.
    EXPECT_EQ(tables->fadeCurve(0, 0.5f),
              static_cast<float>(static_cast<double>((uint32_t{tables->fadeB[1024]} * 65535u) >> 16) / 65535.0));
}

TEST(ScalarMath, Rules) {
    EXPECT_EQ(math::floorD(-0.25), -1.0);
    EXPECT_EQ(math::floorD(1.0), 1.0);
    EXPECT_EQ(math::floorD(2.5), 2.0);
    EXPECT_EQ(math::floorD(-3.0), -3.0);
    // Unlike std::pow, a zero base gives 0 even for a zero or negative exponent.
    EXPECT_EQ(math::powerD(0.0, 0.0), 0.0);
    EXPECT_EQ(math::powerD(0.0, -1.0), 0.0);
    EXPECT_EQ(math::powerD(2.0, 0.0), 1.0);
    EXPECT_NEAR(math::powerF(1.0594631f, 12.0f), 2.0f, 1e-5f);
    EXPECT_EQ(math::remainderD(-5.5, 2.0), -1.5);
    EXPECT_EQ(math::truncateToInt(-2.7), -2);
    EXPECT_EQ(math::truncateToInt(2.7), 2);
}

TEST(NoteFrequencyTable, Entries) {
    const NoteFrequencyTable table = buildNoteFrequencyTable();
    auto expected = [](int e) {
        const float x = static_cast<float>(e / 12.0);
        return static_cast<float>(static_cast<double>(static_cast<float>(std::pow(2.0, static_cast<double>(x)))) *
                                  16.3516);
    };
    // The exponent is 12 * high nibble + low nibble - 1: 0x01 gives 0 (the base), 0x41 gives 48
    // (16 times), 0x4A gives 57, 0xFE gives 193 and 0x00 gives -1.
    EXPECT_EQ(table[0x00], expected(-1));
    EXPECT_EQ(table[0x01], static_cast<float>(16.3516));
    EXPECT_EQ(table[0x41], static_cast<float>(16.0 * 16.3516));
    EXPECT_EQ(table[0x4A], expected(57));
    EXPECT_EQ(table[0xFE], expected(193));
    // Low nibbles past 12 spill into the next octave: 0x10 and 0x0C both give exponent 11, 0x0D
    // and 0x11 both 12.
    EXPECT_EQ(table[0x10], table[0x0C]);
    EXPECT_EQ(table[0x0D], table[0x11]);
}

TEST(StateVariableFilter, OutputZeroAndUnity) {
    StateVariableFilter filter;
    filter.setCoefficients(1000.0f, 0.5f);
    filter.process(0.7f, 1);
    const StateVariableFilter before = filter;
    // Output 0 passes the input through and leaves all four state values untouched.
    EXPECT_EQ(filter.process(0.123f, 0), 0.123f);
    EXPECT_EQ(filter.low, before.low);
    EXPECT_EQ(filter.band, before.band);
    EXPECT_EQ(filter.high, before.high);
    EXPECT_EQ(filter.notch, before.notch);
    EXPECT_EQ(filter.process(0.5f, 5), 1.0f);
    EXPECT_NE(filter.low, before.low);
}

TEST(StateVariableFilter, CoefficientsAtNyquistAndFullResonance) {
    StateVariableFilter filter;
    filter.setCoefficients(44100.0f, 1.0f);
    EXPECT_EQ(filter.f, 1.0f);
    EXPECT_EQ(filter.q, static_cast<float>(1e-24));
    StateVariableFilter untouched;
    const float out = untouched.process(1.0f, 1);
    EXPECT_LT(std::fabs(out), 1e-20f);
}

TEST(BandLimitedSaw, FallingSawAtNote41HalfFrequency) {
    BandLimitedSaw saw;
    // Note 0x41 is 16 * 16.3516, about 261.6 Hz; halved, 130.8 Hz, so one period is about 44100 /
    // 130.8, roughly 337 samples.
    const double increment = 16.0 * 16.3516 * 0.5 / 44100.0;
    float low = 1.0f, high = -1.0f;
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < 44100; ++i) {
        const float v = saw.step(increment);
        if (i > 22050) {
            low = std::min(low, v);
            high = std::max(high, v);
            sum += v;
            ++count;
        }
    }
    EXPECT_NEAR(saw.period, 337.0f, 1.0f);
    EXPECT_EQ(saw.harmonics, 169.0f);
    EXPECT_NEAR(low, -0.23f, 0.03f);
    EXPECT_NEAR(high, 0.25f, 0.03f);
    EXPECT_NEAR(sum / count, 0.0, 0.03);
}

TEST(BandLimitedSaw, IncrementChangesOnlyAtThePeriodBoundary) {
    BandLimitedSaw saw;
    saw.step(0.01);
    const float inc = saw.inc;
    saw.step(0.02);
    EXPECT_EQ(saw.inc, inc);
    while (saw.phase < 1.0f) saw.step(0.02);
    saw.step(0.02);
    EXPECT_EQ(saw.inc, 0.02f);
}
