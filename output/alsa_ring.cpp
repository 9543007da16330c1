#include "output/alsa_ring.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "output/thread_priority.h"
#include "synth/device.h"

namespace velmora {

namespace {

// The device buffer: long enough that a briefly delayed pump never lets the
// device run dry, short next to the ring so the pump stays far ahead of the
// frames the feeder is writing.
constexpr unsigned kDeviceLatencyMicroseconds = 200000;
constexpr int kWaitMilliseconds = 20;

int64_t nowNanoseconds() {
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ALSA reports its errors on stderr by default; ours are reported once, by
// the caller, from the error codes.
void silentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

} // namespace

std::unique_ptr<AlsaRing> AlsaRing::open(const std::string& deviceName, std::string* error) {
    snd_lib_error_set_handler(silentAlsaErrors);
    const std::string name = deviceName.empty() ? "default" : deviceName;
    snd_pcm_t* pcm = nullptr;
    int result = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (result < 0) {
        if (error) *error = "ALSA device \"" + name + "\": " + snd_strerror(result);
        return nullptr;
    }
    result = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                static_cast<unsigned>(kSampleRate), 1, kDeviceLatencyMicroseconds);
    if (result >= 0) result = snd_pcm_nonblock(pcm, 1);
    if (result < 0) {
        if (error) *error = "ALSA device \"" + name + "\" refuses 16-bit stereo at 44100 Hz: " + snd_strerror(result);
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::unique_ptr<AlsaRing>(new AlsaRing(pcm));
}

AlsaRing::~AlsaRing() {
    stop();
    if (pcm_) snd_pcm_close(pcm_);
}

bool AlsaRing::play() {
    if (pumpStarted_) return true;
    const int result = snd_pcm_prepare(pcm_);
    if (result < 0) {
        fail("cannot start playback", result);
        return false;
    }
    pumpCursor_ = 0;
    pumping_.store(true);
    if (pthread_create(&pumpThread_, nullptr, &AlsaRing::pumpEntry, this) != 0) {
        pumping_.store(false);
        fail("cannot start the output thread", -EAGAIN);
        return false;
    }
    pumpStarted_ = true;
    return true;
}

void AlsaRing::stop() {
    if (!pumpStarted_) return;
    pumping_.store(false);
    pthread_join(pumpThread_, nullptr);
    pumpStarted_ = false;
    snd_pcm_drop(pcm_);
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.running = false;
}

uint32_t AlsaRing::playPositionBytes() {
    Snapshot s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = snapshot_;
    }
    int64_t heard = s.heard;
    if (s.running) {
        // Between two reports of the device, the frames go on at the nominal
        // rate, but never past what the device has been given.
        const int64_t elapsed = std::max<int64_t>(0, nowNanoseconds() - s.timeNs);
        heard = std::min(s.consumed, heard + elapsed * kSampleRate / 1000000000);
    }
    // Device reports jitter a little; the heard position never goes back.
    int64_t last = lastHeard_.load();
    while (heard > last && !lastHeard_.compare_exchange_weak(last, heard)) {}
    heard = std::max(heard, last);
    return static_cast<uint32_t>(heard % kRingFrames) * static_cast<uint32_t>(kRingFrameBytes);
}

std::string AlsaRing::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void AlsaRing::fail(const char* what, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.empty()) failure_ = std::string(what) + ": " + snd_strerror(error);
}

void* AlsaRing::pumpEntry(void* self) {
    static_cast<AlsaRing*>(self)->pump();
    return nullptr;
}

void AlsaRing::publish() {
    snd_pcm_sframes_t delay = 0;
    const int delayResult = snd_pcm_delay(pcm_, &delay);
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t heard = snapshot_.heard;
    if (state == SND_PCM_STATE_RUNNING && delayResult >= 0) {
        heard = consumed_ - static_cast<int64_t>(delay);
    } else if (state == SND_PCM_STATE_XRUN) {
        heard = consumed_; // the device ran dry: everything given was played
    }
    snapshot_.heard = std::min(consumed_, std::max(snapshot_.heard, heard));
    snapshot_.consumed = consumed_;
    snapshot_.timeNs = nowNanoseconds();
    snapshot_.running = state == SND_PCM_STATE_RUNNING;
}

void AlsaRing::pump() {
    raiseToHighestPriority(pthread_self());
    snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
    snd_pcm_get_params(pcm_, &bufferSize, &periodSize);
    const snd_pcm_sframes_t minimumChunk = std::max<snd_pcm_sframes_t>(1, static_cast<snd_pcm_sframes_t>(periodSize));
    while (pumping_.load()) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0) {
            const int result = snd_pcm_recover(pcm_, static_cast<int>(avail), 1);
            if (result < 0) {
                fail("playback failed", result);
                break;
            }
            continue;
        }
        if (avail < minimumChunk) {
            // A device that was filled but not yet started gets started here,
            // in case its start threshold lies beyond what fits.
            if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
            snd_pcm_wait(pcm_, kWaitMilliseconds);
            publish();
            continue;
        }
        const snd_pcm_sframes_t chunk = std::min<snd_pcm_sframes_t>(avail, kRingFrames - pumpCursor_);
        // Pairs with the feeder's unlock: the frames it wrote are visible here.
        unlockCount_.load(std::memory_order_acquire);
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, frames_.data() + 2 * static_cast<size_t>(pumpCursor_),
                                                         static_cast<snd_pcm_uframes_t>(chunk));
        if (written == -EAGAIN) {
            snd_pcm_wait(pcm_, kWaitMilliseconds);
            continue;
        }
        if (written < 0) {
            const int result = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
            if (result < 0) {
                fail("playback failed", result);
                break;
            }
            continue;
        }
        pumpCursor_ = static_cast<int32_t>((pumpCursor_ + written) % kRingFrames);
        consumed_ += written;
        publish();
    }
}

} // namespace velmora
