// The fast single-precision sine and cosine return the double form's
// rounded result bit for bit. (The full proof is a sweep over every float with
// |x| <= 2^20; here a strided sweep and the edge cases.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "synth/fast_trig.h"

namespace velmora::math {
namespace {

uint32_t bits(float v) {
    uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

void expectSame(float x) {
    float s = 0.0f, c = 0.0f;
    sineCosineFloat(x, &s, &c);
    if (std::isnan(x)) {
        EXPECT_TRUE(std::isnan(sineFloat(x)) && std::isnan(cosineFloat(x)) && std::isnan(s) && std::isnan(c));
        return;
    }
    ASSERT_EQ(bits(sineFloat(x)), bits(sineF(x))) << std::hexfloat << x;
    ASSERT_EQ(bits(cosineFloat(x)), bits(cosineF(x))) << std::hexfloat << x;
    ASSERT_EQ(bits(s), bits(sineF(x))) << std::hexfloat << x;
    ASSERT_EQ(bits(c), bits(cosineF(x))) << std::hexfloat << x;
}

TEST(FastTrig, EdgeCases) {
    const float edges[] = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           -std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           1e-20f,
                           0.7853982f,
                           1.5707964f,
                           -1.5707964f,
                           3.1415927f,
                           4.712389f,
                           6.2831855f,
                           3.5618966649e-05f * 22050.0f,
                           355.0f,
                           710.0f,
                           1048576.0f,
                           -1048576.0f,
                           1048577.0f,
                           1e9f,
                           -3e38f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (float x : edges) expectSame(x);
}

TEST(FastTrig, StridedSweepOfBothSigns) {
    // Every 1021st bit pattern from 0 to 2^20, both signs: about 2.4 million values.
    for (uint32_t sign : {0u, 0x80000000u}) {
        for (uint32_t u = 0; u <= 0x49800000u; u += 1021) {
            const uint32_t b = u | sign;
            float x = 0.0f;
            std::memcpy(&x, &b, sizeof x);
            expectSame(x);
        }
    }
}

} // namespace
} // namespace velmora::math
