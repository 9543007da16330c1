// Builds the engine's graph and devices from a parsed song image.
#include "engine/device_factory.h"
#include "engine/engine.h"
#include "format/device_kinds.h"

namespace velmora {

std::unique_ptr<Engine> Engine::load(const uint8_t* image, size_t length, const EngineOptions& options,
                                     LoadError* error) {
    SongImage song;
    if (!parseImage(image, length, song, error)) return nullptr;
    return load(song, options);
}

std::unique_ptr<Engine> Engine::load(const SongImage& song, const EngineOptions& options) {
    std::unique_ptr<Engine> engine(new Engine());
    engine->options = options;
    engine->imageLength = song.length;
    engine->walkEnd = song.walkEnd;
    // The shared tables draw from the generator before any device does.
    engine->shared.build();

    RowClock& clock = engine->clock_;
    clock.bpm = song.bpm;
    clock.rowsPerBeat = song.rowsPerBeat;
    clock.samplesPerRow = samplesPerRowFor(clock.bpm, clock.rowsPerBeat);
    clock.rowCount = song.rowCount;

    const int n = song.deviceCount();
    DeviceGraph& graph = engine->graph_;
    graph.deviceCount = n;
    graph.renderOrder = song.renderOrder;
    graph.routes = song.routes;
    graph.devices.resize(static_cast<size_t>(n));
    graph.kinds.assign(static_cast<size_t>(n), 0);
    graph.firstRow.assign(static_cast<size_t>(n), 0);
    graph.lastRow.assign(static_cast<size_t>(n), 0);
    graph.blockOffset.assign(static_cast<size_t>(n), 0);
    engine->lanes_ = song.lanes;

    DeviceContext context;
    context.shared = &engine->shared;
    context.options = &engine->options;
    // Constructors run in device index order: the unison synth draws from the
    // shared generator while it is built.
    for (int i = 0; i < n; ++i) {
        const DeviceBlock& block = song.devices[static_cast<size_t>(i)];
        graph.kinds[static_cast<size_t>(i)] = block.kind;
        if (!block.present) continue;
        graph.firstRow[static_cast<size_t>(i)] = block.firstRow;
        graph.lastRow[static_cast<size_t>(i)] = block.lastRow;
        graph.blockOffset[static_cast<size_t>(i)] = block.offset;
        const KindInfo& info = kindInfo(block.kind);
        const int channels = info.readsChannels ? block.channels : 0;
        // The constructors read their body as the image stores it.
        const std::vector<uint8_t> body = deviceBody(block);
        const uint8_t* position = body.data();
        graph.devices[static_cast<size_t>(i)] = makeDevice(block.kind, context, block.rows, position, channels);
    }
    return engine;
}

} // namespace velmora
