/*
 * Builds and reads the per-engine tables: a 2048-entry sine table over one phase cycle, 2^20 noise
 * values in 0..1, and two 2048-step fade curves held as fractions of 65535. build() must run
 * before any lookup, since the lookups index the vectors directly.
 */
#include "synth/shared_tables.h"

#include "synth/scalar_math.h"

namespace velmora {

void SharedTables::build() {
    // The wave build advances the generator 2048 times and the fade curves draw nothing, so the
    // noise pool always starts at the generator's 2049th value.
    buildWaveTables();
    buildFadeCurves();
    buildNoisePool();
}

void SharedTables::buildWaveTables() {
    sineTable.assign(kSineSize, 0.0f);
    const float twoPiApprox = 3.14f; // the float nearest 3.14, widened below
    for (int j = 0; j < kSineSize; ++j) {
        // Entry j covers phase j/2048; e.g. j = 1024 gives p = 0.5 and an argument of 0.5 * 3.14 *
        // 2 = 3.14.
        const float p = static_cast<float>(j) / 2048.0f;
        const float argument = static_cast<float>(static_cast<double>(p) * static_cast<double>(twoPiApprox) * 2.0);
        sineTable[j] = math::sineF(argument);
    }
    // The table build spends the generator's first 2048 values.
    for (int i = 0; i < 2048; ++i) random.next();
}

void SharedTables::buildNoisePool() {
    // nextNoise() advances before it reads, so after a rebuild the first value served is
    // noisePool[1].
    noiseCursor = 0;
    noisePool.assign(kNoiseSize, 0.0f);
    for (uint32_t i = 0; i < kNoiseSize; ++i) noisePool[i] = random.unit();
}

void SharedTables::buildFadeCurves() {
    fadeA.assign(kFadeSize, 0);
    fadeB.assign(kFadeSize, 0);
    for (int i = 0; i < kFadeSize; ++i) {
        const float x = static_cast<float>(i) / 2048.0f;
        const float s = math::squareRootF(math::squareRootF(x));
        fadeA[i] = static_cast<uint16_t>(math::truncateToInt((1.0 - static_cast<double>(s)) * 65535.0));
        const double xd = static_cast<double>(x);
        // Both curves start at 65535 for x = 0; e.g. at i = 1024 the cubic one is (1 - 0.125) *
        // 65535 = 57343.125, truncated to 57343.
        fadeB[i] = static_cast<uint16_t>(math::truncateToInt((1.0 - xd * xd * xd) * 65535.0));
    }
}

float SharedTables::waveLookup(float phase) const {
    const float x = static_cast<float>(static_cast<double>(phase) * 2048.0);
    const int32_t i = math::truncateToInt32(static_cast<double>(x));
    // The & 2047 wraps both neighbours, so phase 1.0 reads entry 0 and entry 2047 interpolates
    // toward entry 0.
    const float a = sineTable[static_cast<uint32_t>(i) & 2047u];
    const float b = sineTable[static_cast<uint32_t>(i + 1) & 2047u];
    const float v = static_cast<float>(static_cast<double>(a) + (static_cast<double>(b) - static_cast<double>(a)) *
                                                                    (static_cast<double>(x) - static_cast<double>(i)));
    return static_cast<float>(static_cast<double>(v) + math::kAntiDenormal);
}

float SharedTables::fadeCurve(uint16_t blend, float position) const {
    const int64_t k = math::truncateToInt(static_cast<double>(position) * 2048.0);
    if (k < 0 || k >= kFadeSize) return 0.0f;
    // Blend 0 weights the cubic curve and 65535 the quarter-power one. Each product stays below
    // 2^32. Because each term is shifted on its own, fadeB[0] = 65535 at blend 0 gives 65534,
    // returned as 65534/65535.
    const uint32_t r = ((static_cast<uint32_t>(fadeB[k]) * (65535u - blend)) >> 16) +
                       ((static_cast<uint32_t>(fadeA[k]) * blend) >> 16);
    return static_cast<float>(static_cast<double>(r) / 65535.0);
}

} // namespace velmora
