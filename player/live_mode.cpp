// Live mode: plays the song through the looping ring on the sound device,
// shows the position line, and stops on Escape or on a stop signal.
#include "player/live_mode.h"

#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "output/alsa_ring.h"
#include "output/streaming.h"
#include "player/console.h"
#include "player/escape_key.h"

namespace velmora {

namespace {

// Set by the stop signals; the display loop polls it.
volatile sig_atomic_t stopSignalled = 0;

void onStopSignal(int) { stopSignalled = 1; }

// Catches SIGINT, SIGTERM and SIGHUP for as long as it lives, so that they
// end playback through the normal teardown.
class StopSignals {
public:
    StopSignals() {
        stopSignalled = 0;
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &previous_[i]);
    }
    ~StopSignals() {
        for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int kCount = 3;
    static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[kCount] = {};
};

// Standard input in non-canonical, no-echo mode while it lives, when it is a
// terminal; given back exactly as it was found.
class RawTerminal {
public:
    RawTerminal() {
        if (!isatty(0) || tcgetattr(0, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(0, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() { restore(); }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    void restore() {
        if (active_) tcsetattr(0, TCSANOW, &saved_);
        active_ = false;
    }

    // Feeds whatever has been typed to the detector; true once Escape was pressed.
    bool escapePressed(EscapeDetector& detector) {
        const int64_t nowMs = monotonicNanoseconds() / 1000000;
        uint8_t bytes[64];
        while (active_) {
            const ssize_t count = ::read(0, bytes, sizeof bytes);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                // The terminal is gone: from now on only a signal stops playback.
                restore();
                break;
            }
            for (ssize_t i = 0; i < count; ++i)
                if (detector.feed(bytes[i], nowMs)) return true;
            if (count < static_cast<ssize_t>(sizeof bytes)) break;
        }
        return detector.loneEscape(nowMs);
    }

private:
    termios saved_ = {};
    bool active_ = false;
};

// The sound objects of one live run.
struct LiveOutput {
    std::unique_ptr<AlsaRing> ring = {};
    std::vector<float> scratch = {};
};

void sleepMilliseconds(int milliseconds) {
    timespec ts = {0, static_cast<long>(milliseconds) * 1000000L};
    nanosleep(&ts, nullptr);
}

} // namespace

int runLivePlayback(const uint8_t* image, size_t length, const LiveOptions& options) {
    SongImage song;
    LoadError error;
    if (!parseImage(image, length, song, &error)) {
        std::fprintf(stderr, "%ssong image: %s at byte %zu\n", options.messagePrefix.c_str(), error.message.c_str(),
                     error.offset);
        return 1;
    }
    return runLivePlayback(song, options);
}

int runLivePlayback(const SongImage& song, const LiveOptions& options) {
    // Sound device first, then the song, then its mix buffers.
    LiveOutput output;
    std::string reason;
    output.ring = AlsaRing::open(options.deviceName, &reason);
    if (!output.ring) {
        std::fprintf(stderr, "%sno sound device: %s\n", options.messagePrefix.c_str(), reason.c_str());
        return 1;
    }
    output.scratch.assign(2 * static_cast<size_t>(kScratchFrames), 0.0f);
    std::unique_ptr<Engine> engine = Engine::load(song, options.engine);
    engine->allocateMixBuffers();

    EngineRowSource source(*engine);
    Streaming streaming;
    streaming.source = &source;
    streaming.ring = output.ring.get();
    streaming.scratch = output.scratch.data();

    StopSignals signals;
    RawTerminal terminal;
    if (!startStreaming(streaming)) {
        terminal.restore();
        std::fprintf(stderr, "%sno sound device: cannot start the feeder thread\n", options.messagePrefix.c_str());
        return 1;
    }
    EscapeDetector escape;
    for (;;) {
        const int32_t ms = playbackPositionMs(streaming);
        printConsole("%8d [%02d:%02d]\r", ms, ms / 60000, (ms / 1000) % 60);
        if (terminal.escapePressed(escape) || stopSignalled || feederEndedEarly(streaming)) break;
        sleepMilliseconds(3);
    }
    stopStreaming(streaming);
    terminal.restore();

    const bool playFailed = feederEndedEarly(streaming);
    const std::string failure = output.ring->failure();
    engine->releaseMixBuffers();
    engine.reset();
    output.scratch.clear();
    output.scratch.shrink_to_fit();
    output.ring.reset();
    if (playFailed) {
        std::fprintf(stderr, "\n%sno sound device: %s\n", options.messagePrefix.c_str(),
                     failure.empty() ? "playback did not start" : failure.c_str());
        return 1;
    }
    return 0;
}

} // namespace velmora
