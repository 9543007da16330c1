#pragma once
// The resources every device of one song shares: one random generator, the
// sine table, the noise pool and the fade curves. One instance per engine.
#include <cstdint>
#include <vector>

namespace velmora {

struct RandomGenerator {
    uint32_t state = 1;

    // 0 .. 32767.
    int next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }
    // 0 .. 1, divided in double and rounded to float.
    float unit() { return static_cast<float>(static_cast<double>(next()) / 32767.0); }
};

struct SharedTables {
    static constexpr int kSineSize = 2048;
    static constexpr uint32_t kNoiseSize = 1u << 20;
    static constexpr int kFadeSize = 2048;

    RandomGenerator random = {};
    std::vector<float> sineTable = {};
    std::vector<float> noisePool = {};
    uint32_t noiseCursor = 0;
    std::vector<uint16_t> fadeA = {}; // quarter-power fade
    std::vector<uint16_t> fadeB = {}; // cubic fade

    // Builds the tables in the order that fixes their random draws:
    // wave tables, fade curves, noise pool.
    void build();

    void buildWaveTables();
    void buildFadeCurves();
    void buildNoisePool();

    float waveLookup(float phase) const;
    float nextNoise() {
        noiseCursor = (noiseCursor + 1u) & (kNoiseSize - 1u);
        return noisePool[noiseCursor];
    }
    float fadeCurve(uint16_t blend, float position) const;
};

} // namespace velmora
