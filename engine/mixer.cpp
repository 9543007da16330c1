// Mix buffers, the mix pass and the row advance.
#include <algorithm>
#include <cstring>

#include "format/device_kinds.h"
#include "engine/engine.h"
#include "engine/parallel_mix.h"

namespace velmora {

void Engine::allocateMixBuffers() {
    mixBuffers_.assign(static_cast<size_t>(graph.deviceCount),
                       std::vector<float>(2 * static_cast<size_t>(kMixBufferFrames), 0.0f));
    hasInput_.assign(static_cast<size_t>(graph.deviceCount), 0);
    bufferPointers_.clear();
    for (auto& buffer : mixBuffers_) bufferPointers_.push_back(buffer.data());
}

void Engine::releaseMixBuffers() {
    mixBuffers_.clear();
    mixBuffers_.shrink_to_fit();
    hasInput_.clear();
    hasInput_.shrink_to_fit();
    bufferPointers_.clear();
    parallel_.reset();
}

void Engine::setRenderThreads(int threads) {
    const int count = threads < 1 ? 1 : threads;
    if (count != renderThreads_) parallel_.reset();
    renderThreads_ = count;
}

void Engine::advanceRow() {
    for (auto& device : graph.devices)
        if (device) device->onRow();
    if (clock.rowCounter < lanes.masterRows) latchMasterLanes(clock, lanes, static_cast<size_t>(clock.rowCounter));
    clock.rowCounter += 1;
}

void Engine::mixBlock(float* out, int frames) {
    const size_t samples = 2 * static_cast<size_t>(frames);
    const int n = graph.deviceCount;
    if (renderThreads_ > 1 && static_cast<int>(bufferPointers_.size()) == n && n > 0) {
        if (!parallel_) parallel_ = std::make_shared<ParallelMix>(graph, renderThreads_);
        if (parallel_->usable()) {
            parallel_->mixBlock(*this, bufferPointers_.data(), out, frames);
            return;
        }
    }
    for (auto& buffer : mixBuffers_) std::memset(buffer.data(), 0, samples * sizeof(float));
    std::fill(hasInput_.begin(), hasInput_.end(), 0);

    for (int k = 0; k + 1 < n; ++k) {
        const int d = graph.renderOrder[static_cast<size_t>(k)];
        if (d >= n) continue;
        Device* device = graph.devices[static_cast<size_t>(d)].get();
        if (!device) continue;
        bool render = false;
        switch (kindInfo(graph.kinds[static_cast<size_t>(d)]).renderClass) {
        case RenderClass::Gated:
            render = hasInput_[static_cast<size_t>(d)] ||
                     (graph.firstRow[static_cast<size_t>(d)] <= clock.rowCounter &&
                      clock.rowCounter <= graph.lastRow[static_cast<size_t>(d)]);
            break;
        case RenderClass::Always: render = true; break;
        case RenderClass::Fed: render = hasInput_[static_cast<size_t>(d)] != 0; break;
        case RenderClass::None: break;
        }
        if (!render) continue;
        float* source = mixBuffers_[static_cast<size_t>(d)].data();
        if (!device->render(source, frames, 1.0f)) continue;
        for (const Route& route : graph.routes) {
            if (route.source != d || route.destination >= n) continue;
            const float g = static_cast<float>(static_cast<double>(route.gain) / 255.0);
            float* destination = mixBuffers_[route.destination].data();
            for (size_t s = 0; s < samples; ++s)
                destination[s] = static_cast<float>(static_cast<double>(destination[s]) +
                                                    static_cast<double>(g) * static_cast<double>(source[s]));
            hasInput_[route.destination] = 1;
        }
    }
    std::memcpy(out, mixBuffers_[0].data(), samples * sizeof(float));
}

} // namespace velmora
