// Fuzz target: any byte string as a song image. Loads it, validates it and
// renders a few rows of whatever the validator accepts, once on the
// caller's thread and once on two threads: the two must agree bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "format/validator.h"

namespace {

std::vector<float> renderRows(const uint8_t* data, size_t size, int threads, bool* accepted) {
    velmora::EngineOptions options;
    options.systemDir = "/nonexistent"; // no bank file: the fuzzer must not depend on the machine
    std::vector<float> out;
    velmora::SongImage song;
    *accepted = velmora::parseImage(data, size, song, nullptr) && velmora::validateSong(song).empty();
    if (!*accepted) return out;
    auto engine = velmora::Engine::load(song, options);
    engine->setRenderThreads(threads);
    engine->allocateMixBuffers();
    std::vector<float> block(2 * static_cast<size_t>(velmora::kMixBufferFrames));
    const int rows = engine->clock().rowCount < 6 ? engine->clock().rowCount : 6;
    for (int r = 0; r < rows; ++r) {
        engine->advanceRow();
        const int frames = engine->clock().samplesPerRow;
        engine->mixBlock(block.data(), frames);
        out.insert(out.end(), block.begin(), block.begin() + 2 * frames);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool accepted = false;
    const std::vector<float> serial = renderRows(data, size, 1, &accepted);
    if (!accepted) return 0;
    const std::vector<float> parallel = renderRows(data, size, 2, &accepted);
    // Bits, not values: NaN must match NaN. An empty render (no rows) has no data to compare.
    if (serial.size() != parallel.size() ||
        (!serial.empty() && std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)) != 0))
        std::abort();
    return 0;
}
