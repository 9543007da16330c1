#pragma once
// One loaded song: its shared tables and generator, device graph, row clock
// and mix buffers. Nothing here is global, so several songs can live in one
// process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/song_image.h"
#include "synth/device.h"
#include "synth/shared_tables.h"

namespace velmora {

struct EngineOptions {
    // When set, the granular instrument reads its wave from this file and
    // nowhere else.
    std::optional<std::filesystem::path> bankFile = {};
    // Otherwise it searches drivers/gm.dls, then drivers/etc/gm.dls, under
    // this directory (empty: $VELMORA_SYSTEM_DIR, else the build's default).
    std::optional<std::filesystem::path> systemDir = {};
};

struct DeviceGraph {
    int deviceCount = 0;
    std::vector<std::unique_ptr<Device>> devices = {};
    std::vector<uint8_t> kinds = {};
    std::vector<uint8_t> renderOrder = {};
    std::vector<Route> routes = {};
    std::vector<int32_t> firstRow = {};
    std::vector<int32_t> lastRow = {};
    // Where each device block starts in the image (0 for the master bus and
    // kinds without a constructor), for error messages and tools.
    std::vector<size_t> blockOffset = {};
};

// Whether the mix pass renders device `d` in a block: by its kind's render
// class, its row range and whether a route fed it earlier in the pass.
bool rendersInBlock(const DeviceGraph& graph, int d, int32_t rowCounter, bool fed);

struct RowClock {
    int32_t rowCounter = 0;
    uint32_t bpm = 0;
    uint32_t rowsPerBeat = 0;
    int32_t samplesPerRow = 0;
    uint8_t masterVolume = 254;
    int32_t rowCount = 0;
};

using LoadError = ImageError;

class ParallelMix;

class Engine {
public:
    // Walks the image once and builds everything. Every read stays inside
    // [image, image + length); a short or malformed image gives nullptr and
    // an error naming the byte offset. No further checks are made here.
    static std::unique_ptr<Engine> load(const uint8_t* image, size_t length, const EngineOptions& options,
                                        LoadError* error = nullptr);
    // Builds everything from a parsed image.
    static std::unique_ptr<Engine> load(const SongImage& song, const EngineOptions& options);

    // Creates and clears the 88200-frame mix buffer of every device. mixBlock
    // creates them itself when they are missing.
    void allocateMixBuffers();
    void releaseMixBuffers();

    // Starts the next row: every device's onRow, then the master lanes.
    void advanceRow();
    // Renders `frames` (1..88200) frames into out (frames * 2 floats).
    void mixBlock(float* out, int frames);

    const DeviceGraph& graph() const { return graph_; }
    const MasterLanes& lanes() const { return lanes_; }
    const RowClock& clock() const { return clock_; }

    // Sets the number of rows started, as the next mix pass sees it; the
    // devices are not advanced. renderSong starts from 0.
    void setRowCounter(int32_t rowCounter) { clock_.rowCounter = rowCounter; }

    // Editing the graph, for tools and tests that listen to part of a song or
    // put a device of their own in a slot.
    std::unique_ptr<Device> replaceDevice(int index, std::unique_ptr<Device> device);
    void setDevice(int index, uint8_t kind, int32_t firstRow, int32_t lastRow, std::unique_ptr<Device> device);
    void setRoutes(std::vector<Route> routes);
    void setRenderOrder(std::vector<uint8_t> order);
    // Threads mixBlock may use (1: the caller's alone). The output is the same
    // for every count.
    void setRenderThreads(int threads);
    int renderThreads() const { return renderThreads_; }

    SharedTables shared = {};
    EngineOptions options = {};
    // Size of the image the graph was read from, and where the walk ended.
    size_t imageLength = 0;
    size_t walkEnd = 0;

private:
    Engine() = default;
    // The graph changed: both passes plan it anew.
    void graphChanged() {
        parallel_.reset();
        routesPlanned_ = false;
    }
    // Lists each device's routes (graph order) for the serial pass, so that
    // a pass does not scan every route for every device.
    void planRoutes();

    DeviceGraph graph_ = {};
    MasterLanes lanes_ = {};
    RowClock clock_ = {};
    std::vector<std::vector<float>> mixBuffers_ = {};
    std::vector<uint8_t> hasInput_ = {};
    // Per pass: the buffer holds something other than the silence it starts as.
    std::vector<uint8_t> written_ = {};
    int renderThreads_ = 1;
    std::vector<float*> bufferPointers_ = {};
    // The routes from device d, to devices that exist, with their gains:
    // plannedRoutes_[routeStart_[d] .. routeStart_[d + 1]).
    struct PlannedRoute {
        int destination = 0;
        float gain = 0.0f;
    };
    std::vector<PlannedRoute> plannedRoutes_ = {};
    std::vector<size_t> routeStart_ = {};
    bool routesPlanned_ = false;
    std::shared_ptr<ParallelMix> parallel_ = {};
};

} // namespace velmora
