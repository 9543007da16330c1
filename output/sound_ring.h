#pragma once
// The looping ring the live output plays: 88200 16-bit stereo frames at
// 44100 Hz, written in locked pieces while it plays. The feeder and the
// position clock see only this interface, so they run against the sound
// device or against a ring whose play position a test moves by hand.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

constexpr int32_t kRingFrames = 88200;
constexpr int32_t kRingFrameBytes = 4;
constexpr uint32_t kRingBytes = static_cast<uint32_t>(kRingFrames * kRingFrameBytes);

// Up to two writable pieces of the ring: the second one is used when the
// locked range runs past the ring's end and continues at its start.
struct RingPieces {
    int16_t* first = nullptr;
    uint32_t firstBytes = 0;
    int16_t* second = nullptr;
    uint32_t secondBytes = 0;
};

class SoundRing {
public:
    virtual ~SoundRing() = default;
    // Hands out `bytes` (at most the ring's size) starting at `offsetBytes`.
    virtual bool lock(uint32_t offsetBytes, uint32_t bytes, RingPieces* pieces) = 0;
    // The pieces as returned by lock; their frames are played from now on.
    virtual void unlock(const RingPieces& pieces) = 0;
    // Starts playing from the ring's first frame, looping.
    virtual bool play() = 0;
    // Byte offset within the ring of the frame being heard now.
    virtual uint32_t playPositionBytes() = 0;
    virtual void stop() = 0;
};

// The ring's memory and its piece arithmetic, shared by every ring.
class MemoryRing : public SoundRing {
public:
    MemoryRing() : frames_(2 * static_cast<size_t>(kRingFrames), 0) {}
    bool lock(uint32_t offsetBytes, uint32_t bytes, RingPieces* pieces) override;
    void unlock(const RingPieces& /*pieces*/) override { unlockCount_.fetch_add(1, std::memory_order_release); }
    const int16_t* samples() const { return frames_.data(); }

protected:
    std::vector<int16_t> frames_;
    // Counts unlocks; whoever reads the frames from another thread loads it
    // (acquire) first, so the written frames are visible to it.
    std::atomic<uint32_t> unlockCount_{0};
};

} // namespace velmora
