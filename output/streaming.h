#pragma once
// The feeder thread: keeps the looping ring filled from the song, one piece
// per wake-up, and publishes its counters for the position clock.
#include <atomic>
#include <cstdint>

#include "engine/engine.h"
#include "output/sound_ring.h"

namespace velmora {

// The most frames rendered at once: one second, the scratch buffer's size.
constexpr int32_t kScratchFrames = 44100;

// What the feeder renders from. The engine in the programs; tests give a
// source whose frames tell which row and frame they are.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual void advanceRow() = 0;
    virtual void mixBlock(float* out, int frames) = 0;
    virtual int32_t samplesPerRow() const = 0;
    virtual uint8_t masterVolume() const = 0;
};

class EngineRowSource final : public RowSource {
public:
    explicit EngineRowSource(Engine& engine) : engine_(engine) {}
    void advanceRow() override { engine_.advanceRow(); }
    void mixBlock(float* out, int frames) override { engine_.mixBlock(out, frames); }
    int32_t samplesPerRow() const override { return engine_.clock().samplesPerRow; }
    uint8_t masterVolume() const override { return engine_.clock().masterVolume; }

private:
    Engine& engine_;
};

// Shared with the main thread as whole 32-bit words: the feeder stores
// framesWritten and writeCursor before it clears inRender; the main thread
// writes 1 to stopFlag and the feeder answers -1.
struct FeederState {
    std::atomic<int32_t> writeCursor{0};
    std::atomic<int32_t> framesWritten{-kRingFrames};
    int32_t rowRemaining = 0; // feeder only
    std::atomic<int32_t> inRender{0};
    std::atomic<int32_t> stopFlag{0};
};

struct PositionClock {
    int64_t referenceStamp = 0; // clockCounter() at the previous reading
    double elapsed = 0.0; // seconds since streaming started
    int32_t offset = 0; // milliseconds added to the wall-clock position
};

// Everything the feeder touches. The source, ring and scratch buffer
// (2 * kScratchFrames floats) exist before startStreaming and stay until
// stopStreaming has returned.
struct Streaming {
    RowSource* source = nullptr;
    SoundRing* ring = nullptr;
    float* scratch = nullptr;
    FeederState feeder = {};
    PositionClock clock = {};
    // The feeder thread: a pthread_t, or a Windows thread HANDLE.
    uintptr_t thread = 0;
    bool threadStarted = false;
    std::atomic<int32_t> threadEnded{0};
    std::atomic<int32_t> playFailed{0};
};

// Frames from the write position forward to the play position, or 0 when
// that is more than one second (the feeder is behind by more than that).
uint32_t freeFrames(SoundRing& ring, int32_t writeCursor);

// One wake-up of the feeder: renders what the play position has freed, up
// to the end of the current row, into the ring; starts the next row when the
// current one is used up. Returns the frames written.
int32_t feedOnce(Streaming& streaming);

// Starts the feeder thread (which starts the ring) and the position clock.
// False if no thread could be created.
bool startStreaming(Streaming& streaming);
// Asks the feeder to stop and waits until it has stopped the ring, or has
// ended on its own because the ring would not play.
void stopStreaming(Streaming& streaming);
// True once the feeder has ended without being asked to (the ring did not play).
bool feederEndedEarly(const Streaming& streaming);

// The platform's monotonic high-resolution counter and its ticks per second.
int64_t clockCounter();
int64_t clockFrequency();
int64_t monotonicNanoseconds();

// Milliseconds of the song heard so far: the wall clock since streaming
// started, less the ring's first two seconds of silence, pulled back onto the
// audio position when the two differ by more than 500 ms. `counter` ticks at
// `frequency` per second.
int32_t playbackPositionMs(PositionClock& clock, const FeederState& feeder, SoundRing& ring, int64_t counter,
                           int64_t frequency);
int32_t playbackPositionMs(Streaming& streaming);

} // namespace velmora
