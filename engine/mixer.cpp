// Mix buffers, the mix pass and the row advance.
#include <algorithm>
#include <cstring>

#include "format/device_kinds.h"
#include "engine/engine.h"
#include "engine/mix_kernels.h"
#include "engine/parallel_mix.h"

namespace velmora {

// A Gated device renders while fed, or while the row counter lies in its inclusive range: with
// firstRow 4 and lastRow 7, it renders unfed at rows 4 to 7.
bool rendersInBlock(const DeviceGraph& graph, int d, int32_t rowCounter, bool fed) {
    switch (kindInfo(graph.kinds[static_cast<size_t>(d)]).renderClass) {
    case RenderClass::Gated:
        return fed || (graph.firstRow[static_cast<size_t>(d)] <= rowCounter &&
                       rowCounter <= graph.lastRow[static_cast<size_t>(d)]);
    case RenderClass::Always: return true;
    case RenderClass::Fed: return fed;
    case RenderClass::None: return false;
    }
    return false;
}

void Engine::allocateMixBuffers() {
    mixBuffers_.assign(static_cast<size_t>(graph_.deviceCount),
                       std::vector<float>(2 * static_cast<size_t>(kMixBufferFrames), 0.0f));
    hasInput_.assign(static_cast<size_t>(graph_.deviceCount), 0);
    written_.assign(static_cast<size_t>(graph_.deviceCount), 0);
    bufferPointers_.clear();
    // The pointers die with the old buffers, so they are rebuilt with every allocation.
    for (auto& buffer : mixBuffers_) bufferPointers_.push_back(buffer.data());
}

void Engine::planRoutes() {
    const int n = graph_.deviceCount;
    plannedRoutes_.clear();
    routeStart_.assign(static_cast<size_t>(std::max(n, 0)) + 1, 0);
    for (int d = 0; d < n; ++d) {
        routeStart_[static_cast<size_t>(d)] = plannedRoutes_.size();
        for (const Route& route : graph_.routes) {
            if (route.source != d || route.destination >= n) continue;
            // A gain byte of 255 gives 1.0 and 128 gives about 0.502. Routes to a destination
            // beyond the graph are dropped.
            plannedRoutes_.push_back({route.destination, static_cast<float>(static_cast<double>(route.gain) / 255.0)});
        }
    }
    routeStart_[static_cast<size_t>(std::max(n, 0))] = plannedRoutes_.size();
    routesPlanned_ = true;
}

// This also drops the parallel plan. The next mixBlock allocates again, because the buffer count
// no longer matches.
void Engine::releaseMixBuffers() {
    mixBuffers_.clear();
    mixBuffers_.shrink_to_fit();
    hasInput_.clear();
    hasInput_.shrink_to_fit();
    written_.clear();
    written_.shrink_to_fit();
    bufferPointers_.clear();
    parallel_.reset();
}

void Engine::setRenderThreads(int threads) {
    const int count = threads < 1 ? 1 : threads;
    // A new count needs a new set of workers. Counts below 1 mean the caller's thread alone.
    if (count != renderThreads_) parallel_.reset();
    renderThreads_ = count;
}

std::unique_ptr<Device> Engine::replaceDevice(int index, std::unique_ptr<Device> device) {
    std::swap(graph_.devices[static_cast<size_t>(index)], device);
    graphChanged();
    return device;
}

void Engine::setDevice(int index, uint8_t kind, int32_t firstRow, int32_t lastRow, std::unique_ptr<Device> device) {
    const size_t i = static_cast<size_t>(index);
    graph_.devices[i] = std::move(device);
    graph_.kinds[i] = kind;
    graph_.firstRow[i] = firstRow;
    graph_.lastRow[i] = lastRow;
    graphChanged();
}

void Engine::setRoutes(std::vector<Route> routes) {
    graph_.routes = std::move(routes);
    graphChanged();
}

void Engine::setRenderOrder(std::vector<uint8_t> order) {
    graph_.renderOrder = std::move(order);
    graphChanged();
}

void Engine::advanceRow() {
    for (auto& device : graph_.devices)
        if (device) device->onRow();
    // Latching uses the row being started: counting from 0, the first call latches lane row 0 and
    // leaves the counter at 1.
    if (clock_.rowCounter < lanes_.masterRows) latchMasterLanes(clock_, lanes_, static_cast<size_t>(clock_.rowCounter));
    clock_.rowCounter += 1;
}

void Engine::mixBlock(float* out, int frames) {
    const size_t samples = 2 * static_cast<size_t>(frames);
    const int n = graph_.deviceCount;
    if (static_cast<int>(mixBuffers_.size()) != n) allocateMixBuffers();
    if (renderThreads_ > 1 && n > 0) {
        if (!parallel_) parallel_ = std::make_shared<ParallelMix>(graph_, renderThreads_);
        // A plan that failed stays stored, so the serial pass runs until the graph or thread count
        // changes.
        if (parallel_->usable()) {
            parallel_->mixBlock(*this, bufferPointers_.data(), out, frames);
            return;
        }
    }
    if (!routesPlanned_ || routeStart_.size() != static_cast<size_t>(n) + 1) planRoutes();
    // Every buffer starts the pass as silence. A buffer is cleared only where
    // it is first read (a device about to render unfed); the first route into
    // a buffer stores 0 + gain * source instead of adding to cleared memory.
    std::fill(hasInput_.begin(), hasInput_.end(), 0);
    std::fill(written_.begin(), written_.end(), 0);
    // Only n - 1 positions are walked. A device listed twice renders again over whatever routes
    // added meanwhile, because its buffer is not cleared a second time.
    for (int k = 0; k + 1 < n; ++k) {
        const int d = graph_.renderOrder[static_cast<size_t>(k)];
        if (d >= n) continue;
        Device* device = graph_.devices[static_cast<size_t>(d)].get();
        // Only routes from earlier positions set hasInput_, so a route into a device that has
        // already rendered is not heard in this pass.
        if (!device || !rendersInBlock(graph_, d, clock_.rowCounter, hasInput_[static_cast<size_t>(d)] != 0)) continue;
        float* source = mixBuffers_[static_cast<size_t>(d)].data();
        if (!written_[static_cast<size_t>(d)]) std::memset(source, 0, samples * sizeof(float));
        written_[static_cast<size_t>(d)] = 1;
        // A device without output sends nothing down its routes.
        if (!device->render(source, frames, 1.0f)) continue;
        for (size_t r = routeStart_[static_cast<size_t>(d)]; r < routeStart_[static_cast<size_t>(d) + 1]; ++r) {
            const PlannedRoute& route = plannedRoutes_[r];
            const auto target = static_cast<size_t>(route.destination);
            float* destination = mixBuffers_[target].data();
            // The order of additions is render order, then route order, which the parallel pass
            // repeats to produce identical sums.
            if (written_[target])
                addScaled(destination, source, route.gain, samples);
            else
                storeScaled(destination, source, route.gain, samples);
            written_[target] = 1;
            hasInput_[target] = 1;
        }
    }
    // With no route into the master bus, the output is silence instead of the previous block.
    if (!written_[0]) std::memset(mixBuffers_[0].data(), 0, samples * sizeof(float));
    std::memcpy(out, mixBuffers_[0].data(), samples * sizeof(float));
}

} // namespace velmora
