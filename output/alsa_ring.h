#pragma once
// The ring on an ALSA playback device. The ring itself is memory; a pump
// thread copies it, looping, into the device from the ring's play cursor,
// whatever the feeder has or has not written, so a late feeder is heard as
// stale frames and never as a stall. The play position is the frame being
// heard: frames handed to the device minus the device's current delay.
#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "output/sound_ring.h"

namespace velmora {

class AlsaRing final : public MemoryRing {
public:
    // Opens the named playback device ("default" when empty) for 16-bit
    // stereo at 44100 Hz. nullptr, with the reason, when it cannot be used.
    static std::unique_ptr<AlsaRing> open(const std::string& deviceName, std::string* error);
    ~AlsaRing() override;

    bool play() override;
    uint32_t playPositionBytes() override;
    void stop() override;

    // Why play failed or the device gave up while playing (empty if it did not).
    std::string failure() const;

private:
    explicit AlsaRing(snd_pcm_t* pcm) : pcm_(pcm) {}
    static void* pumpEntry(void* self);
    void pump();
    void publish();
    void fail(const char* what, int error);

    struct Snapshot {
        int64_t heard = 0; // frames heard by the time of the snapshot
        int64_t consumed = 0; // frames handed to the device
        int64_t timeNs = 0;
        bool running = false;
    };

    snd_pcm_t* pcm_ = nullptr;
    pthread_t pumpThread_ = {};
    bool pumpStarted_ = false;
    std::atomic<bool> pumping_{false};
    int32_t pumpCursor_ = 0; // ring frame the pump copies next
    int64_t consumed_ = 0; // pump thread only
    mutable std::mutex mutex_;
    Snapshot snapshot_ = {};
    std::string failure_ = {};
    std::atomic<int64_t> lastHeard_{0};
};

} // namespace velmora
