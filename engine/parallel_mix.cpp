/*
 * Runs the mix pass on several threads while producing the same output as the serial pass. The
 * constructor turns the render order into slots, one per rendered device. Each slot keeps its
 * inputs in the order the serial pass would add them, and has edges to the later slots that read
 * its output. It gives up on graphs with a device listed twice or a route into itself. Each
 * mixBlock resets the counters and chains the devices that draw while rendering, so they run one
 * at a time in render order. Workers and the calling thread then take ready slots by longest
 * remaining chain of measured cost, and the master buffer is gathered last.
 */
#include "engine/parallel_mix.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "format/device_kinds.h"
#include "engine/engine.h"
#include "engine/mix_kernels.h"

namespace velmora {

ParallelMix::ParallelMix(const DeviceGraph& graph, int threads) {
    const int n = graph.deviceCount;
    slotOfDevice_.assign(static_cast<size_t>(std::max(n, 0)), -1);
    // The master position is left out, as in the serial pass; for n = 0 this is -1 and no slot is
    // made.
    const int positions = std::min<int>(n - 1, static_cast<int>(graph.renderOrder.size()));
    for (int k = 0; k < positions; ++k) {
        const int d = graph.renderOrder[static_cast<size_t>(k)];
        if (d >= n || !graph.devices[static_cast<size_t>(d)]) continue;
        if (kindInfo(graph.kinds[static_cast<size_t>(d)]).renderClass == RenderClass::None) continue;
        // Rendered twice in a pass: the second render reads what routes left.
        if (slotOfDevice_[static_cast<size_t>(d)] >= 0) return;
        slotOfDevice_[static_cast<size_t>(d)] = static_cast<int>(slots_.size());
        Slot slot;
        slot.device = d;
        slots_.push_back(slot);
    }
    for (size_t s = 0; s < slots_.size(); ++s) {
        const int d = slots_[s].device;
        for (const Route& route : graph.routes) {
            if (route.source != d || route.destination >= n) continue;
            // A route into the device itself changes the buffer the next routes read.
            if (route.destination == d) return;
            const float gain = static_cast<float>(static_cast<double>(route.gain) / 255.0);
            // Master inputs stay in slot order, then route order, and are gathered only after
            // every slot has finished.
            if (route.destination == 0) {
                masterInputs_.push_back({d, gain});
                continue;
            }
            const int target = slotOfDevice_[route.destination];
            // Devices never rendered, or rendered earlier in the pass, do not
            // read their buffer after this addition: it cannot be heard.
            if (target < 0 || target < static_cast<int>(s)) continue;
            Slot& consumer = slots_[static_cast<size_t>(target)];
            consumer.inputs.push_back({d, gain});
            std::vector<int>& dependents = slots_[s].dependents;
            // Two routes between the same pair give two inputs but only one edge. So sourceCount
            // counts distinct source slots, matching the one release per dependents entry in
            // finishSlot.
            if (std::find(dependents.begin(), dependents.end(), target) == dependents.end()) {
                dependents.push_back(target);
                consumer.sourceCount += 1;
            }
        }
    }
    waiting_.assign(slots_.size(), 0);
    nextDrawer_.assign(slots_.size(), -1);
    produced_.assign(static_cast<size_t>(std::max(n, 0)), 0);
    ready_.reserve(slots_.size());
    // Until measured, every device counts alike: the longest chain is the one
    // with the most devices.
    cost_.assign(slots_.size(), 1e-6);
    priority_.assign(slots_.size(), 0.0);
    usable_ = true;
    // pthread_create reports a refused thread by its result (std::thread
    // would throw): the pass then stays on the calling thread.
    threads_.reserve(static_cast<size_t>(std::max(threads - 1, 0)));
    // The calling thread is the remaining one, so threads - 1 workers start. After a failure, the
    // workers already running are stopped and joined.
    for (int t = 1; t < threads; ++t) {
        pthread_t thread = {};
        const int error = pthread_create(&thread, nullptr, &ParallelMix::workerEntry, this);
        if (error != 0) {
            startError_ = error;
            usable_ = false;
            stopWorkers();
            return;
        }
        threads_.push_back(thread);
    }
}

ParallelMix::~ParallelMix() { stopWorkers(); }

void ParallelMix::stopWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (pthread_t thread : threads_) pthread_join(thread, nullptr);
    threads_.clear();
}

void* ParallelMix::workerEntry(void* self) {
    static_cast<ParallelMix*>(self)->worker();
    return nullptr;
}

void ParallelMix::worker() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) runReadySlotOrWait(lock);
}

void ParallelMix::runReadySlotOrWait(std::unique_lock<std::mutex>& lock) {
    // A wakeup with nothing ready just returns, because both callers loop on their own condition.
    if (ready_.empty()) {
        wake_.wait(lock);
        return;
    }
    const int slot = ready_.back();
    ready_.pop_back();
    lock.unlock();
    runSlot(slot);
    lock.lock();
    finishSlot(slot, lock);
}

// A source counts only if it produced output. Its produced_ entry was written before its slot
// finished, and the consumer was released under the same mutex afterwards.
bool ParallelMix::gatherInputs(float* buffer, const std::vector<Input>& inputs, float* const* buffers,
                               size_t samples) const {
    // The first input is stored into the silent buffer (0 + gain * source),
    // the others added; without one the buffer is cleared.
    bool fed = false;
    for (const Input& input : inputs) {
        if (!produced_[static_cast<size_t>(input.source)]) continue;
        if (fed)
            addScaled(buffer, buffers[input.source], input.gain, samples);
        else
            storeScaled(buffer, buffers[input.source], input.gain, samples);
        fed = true;
    }
    if (!fed) std::memset(buffer, 0, samples * sizeof(float));
    return fed;
}

void ParallelMix::runSlot(int slot) {
    const auto start = std::chrono::steady_clock::now();
    const Slot& s = slots_[static_cast<size_t>(slot)];
    const int d = s.device;
    const size_t samples = 2 * static_cast<size_t>(frames_);
    float* buffer = buffers_[d];
    const bool fed = gatherInputs(buffer, s.inputs, buffers_, samples);
    const DeviceGraph& graph = engine_->graph();
    // Thanks to the short-circuit, a device that does not render in this block is never asked to
    // render, and it counts as not produced for its consumers.
    produced_[static_cast<size_t>(d)] = rendersInBlock(graph, d, engine_->clock().rowCounter, fed) &&
                                        graph.devices[static_cast<size_t>(d)]->render(buffer, frames_, 1.0f);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Per frame, smoothed over blocks: the next block's estimate.
    double& cost = cost_[static_cast<size_t>(slot)];
    // For example, an estimate of 1e-6 and a block measuring 2e-6 per frame give 1.5e-6.
    cost = 0.5 * cost + 0.5 * seconds / static_cast<double>(frames_);
}

void ParallelMix::makeReady(int slot) {
    // Highest priority last; among equals the lowest render position last.
    auto runsBefore = [&](int a, int b) {
        const double pa = priority_[static_cast<size_t>(a)];
        const double pb = priority_[static_cast<size_t>(b)];
        return pa != pb ? pa < pb : a > b;
    };
    // ready_ stays sorted ascending by runsBefore, so back() is the next slot to run. Priorities 1
    // and 3 plus a new 2 give 1, 2, 3.
    ready_.insert(std::upper_bound(ready_.begin(), ready_.end(), slot, runsBefore), slot);
}

// The mutex is held, which guards waiting_, ready_ and remaining_.
void ParallelMix::finishSlot(int slot, std::unique_lock<std::mutex>& /*lock*/) {
    bool woke = false;
    auto release = [&](int next) {
        if (--waiting_[static_cast<size_t>(next)] == 0) {
            makeReady(next);
            woke = true;
        }
    };
    for (int next : slots_[static_cast<size_t>(slot)].dependents) release(next);
    if (nextDrawer_[static_cast<size_t>(slot)] >= 0) release(nextDrawer_[static_cast<size_t>(slot)]);
    remaining_ -= 1;
    // The end of the pass is signalled even when nothing became ready, because the calling thread
    // may be waiting for remaining_ to reach zero.
    if (woke || remaining_ == 0) wake_.notify_all();
}

void ParallelMix::planPriorities() {
    // Every slot a slot releases comes later in render order.
    for (size_t s = slots_.size(); s-- > 0;) {
        double longest = 0.0;
        for (int next : slots_[s].dependents) longest = std::max(longest, priority_[static_cast<size_t>(next)]);
        if (nextDrawer_[s] >= 0) longest = std::max(longest, priority_[static_cast<size_t>(nextDrawer_[s])]);
        priority_[s] = cost_[s] + longest;
    }
}

void ParallelMix::mixBlock(Engine& engine, float* const* buffers, float* out, int frames) {
    const size_t samples = 2 * static_cast<size_t>(frames);
    std::unique_lock<std::mutex> lock(mutex_);
    engine_ = &engine;
    buffers_ = buffers;
    frames_ = frames;
    ready_.clear();
    int previousDrawer = -1;
    for (size_t s = 0; s < slots_.size(); ++s) {
        waiting_[s] = slots_[s].sourceCount;
        nextDrawer_[s] = -1;
        produced_[static_cast<size_t>(slots_[s].device)] = 0;
        // Asked before any device of the pass renders.
        if (engine.graph().devices[static_cast<size_t>(slots_[s].device)]->drawsWhileRendering()) {
            // With drawers in slots 1 and 3, slot 3 also waits for slot 1, so drawing happens in
            // render order.
            if (previousDrawer >= 0) {
                nextDrawer_[static_cast<size_t>(previousDrawer)] = static_cast<int>(s);
                waiting_[s] += 1;
            }
            previousDrawer = static_cast<int>(s);
        }
    }
    planPriorities();
    for (size_t s = 0; s < slots_.size(); ++s)
        if (waiting_[s] == 0) makeReady(static_cast<int>(s));
    remaining_ = static_cast<int>(slots_.size());
    pass_ += 1;
    wake_.notify_all();
    while (remaining_ > 0) runReadySlotOrWait(lock);
    lock.unlock();

    float* master = buffers[0];
    // When no master input produced output, the master buffer is cleared.
    gatherInputs(master, masterInputs_, buffers, samples);
    std::memcpy(out, master, samples * sizeof(float));
}

} // namespace velmora
