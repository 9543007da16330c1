// Fuzz target: any byte string as a song image. Loads it, validates it and
// renders a few rows of whatever the validator accepts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/validator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::EngineOptions options;
    options.systemDir = "/nonexistent"; // no bank file: the fuzzer must not depend on the machine
    velmora::LoadError error;
    auto engine = velmora::Engine::load(data, size, options, &error);
    if (!engine) return 0;
    if (!velmora::validateSong(*engine, data, size).empty()) return 0;
    engine->allocateMixBuffers();
    static std::vector<float> block(2 * static_cast<size_t>(velmora::kMixBufferFrames));
    const int rows = engine->clock.rowCount < 6 ? engine->clock.rowCount : 6;
    for (int r = 0; r < rows; ++r) {
        engine->advanceRow();
        engine->mixBlock(block.data(), engine->clock.samplesPerRow);
    }
    return 0;
}
