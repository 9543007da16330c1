// Code shapes that a compiler has been seen to get wrong, compiled with the
// project's own flags, so that a flag or a compiler change that lets the
// fault back in fails here before it changes a render.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace velmora {
namespace {

struct TwoLevels {
    int frames = 0;
    double wet = 0.0;
    double feedback = 0.0;
    double input[64] = {};
};

float byteFraction(uint8_t byte) { return static_cast<float>(static_cast<double>(byte) / 255.0); }

__attribute__((noinline)) void storeLevels(const uint8_t* bytes, TwoLevels& levels) {
    const double wet = static_cast<double>(byteFraction(bytes[0]));
    const double feedback = static_cast<double>(byteFraction(bytes[1]));
    TwoLevels local;
    local.wet = wet;
    local.feedback = feedback;
    std::memcpy(&levels, &local, sizeof levels);
}

// GCC 12.2's straight-line vectoriser (-O2 and -O3) turned the two divisions
// into one vector division and stored the quotients without rounding them to
// float; the build turns that pass off for GCC.
TEST(CompilerFaults, TwoNeighbouringFloatRoundingsAreKept) {
    const uint8_t bytes[2] = {180, 100};
    TwoLevels levels;
    storeLevels(bytes, levels);
    EXPECT_EQ(levels.wet, static_cast<double>(0x1.69696ap-1f));
    EXPECT_EQ(levels.feedback, static_cast<double>(0x1.919192p-2f));
}

} // namespace
} // namespace velmora
