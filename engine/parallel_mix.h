#pragma once
// The mix pass on several threads, with the serial pass's output bit for bit.
//
// Every device renders in its own buffer, and a device's inputs are summed
// into its buffer by the device's own task, from sources that have finished,
// in the order the serial pass adds them (source by render position, then
// route by route): float sums are not associative, so that order is kept.
// Devices that draw from the shared generator or the noise pool render one
// after the other in render order. Nothing else is shared between devices.
//
// Ready devices start longest remaining chain first: each device's render
// time is measured, and a device's priority is its own time plus the largest
// priority among the devices waiting for it (readers of its buffer, the next
// drawing device). Only the order of independent work depends on the clock.
//
// Graphs where the serial pass reads a buffer after routes into it have run
// (a device routed to itself, a device in two render positions) are left to
// the serial pass.
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velmora {

class Engine;
struct DeviceGraph;

class ParallelMix {
public:
    // Plans the graph and starts threads - 1 workers; usable() is false when
    // it must render serially: the graph needs the serial pass, or a worker
    // could not be started (startError() then tells why, the workers that
    // did start are stopped again, and the output stays the same).
    ParallelMix(const DeviceGraph& graph, int threads);
    ~ParallelMix();
    ParallelMix(const ParallelMix&) = delete;
    ParallelMix& operator=(const ParallelMix&) = delete;

    bool usable() const { return usable_; }
    // 0, or the errno value with which the system refused a worker thread.
    int startError() const { return startError_; }
    // One pass; `buffers[d]` is device d's mix buffer.
    void mixBlock(Engine& engine, float* const* buffers, float* out, int frames);

private:
    struct Input {
        int source = 0; // device index
        float gain = 0.0f;
    };
    struct Slot {
        int device = 0;
        std::vector<Input> inputs = {}; // in serial addition order
        std::vector<int> dependents = {}; // slots that read this slot's buffer
        int sourceCount = 0; // slots this one waits for (inputs)
    };

    static void* workerEntry(void* self);
    void worker();
    void stopWorkers();
    // Runs one ready slot (the lock released meanwhile) or, when none is
    // ready, waits to be woken. Called with the lock held.
    void runReadySlotOrWait(std::unique_lock<std::mutex>& lock);
    void runSlot(int slot);
    // Sums the produced inputs into `buffer` in order; whether there was one.
    bool gatherInputs(float* buffer, const std::vector<Input>& inputs, float* const* buffers, size_t samples) const;
    void finishSlot(int slot, std::unique_lock<std::mutex>& lock);
    // Longest chain of measured render times from each slot to the end of the pass.
    void planPriorities();
    // Puts a slot whose predecessors have all finished in the ready list.
    void makeReady(int slot);

    bool usable_ = false;
    int startError_ = 0;
    std::vector<Slot> slots_ = {};
    std::vector<int> slotOfDevice_ = {};
    std::vector<Input> masterInputs_ = {};

    // Per pass.
    Engine* engine_ = nullptr;
    float* const* buffers_ = nullptr;
    int frames_ = 0;
    std::vector<int> waiting_ = {}; // unfinished predecessors per slot
    std::vector<int> nextDrawer_ = {}; // the drawing slot after this one, or -1
    std::vector<uint8_t> produced_ = {}; // per device: rendered and returned true
    std::vector<int> ready_ = {}; // ascending priority: back() runs next
    std::vector<double> cost_ = {}; // per slot: smoothed seconds per frame of its task
    std::vector<double> priority_ = {}; // per slot: cost_ along the longest chain it starts
    int remaining_ = 0;
    uint64_t pass_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stopping_ = false;
    std::vector<pthread_t> threads_ = {};
};

} // namespace velmora
