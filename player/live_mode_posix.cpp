// Live mode's platform pieces on POSIX: the ALSA ring, the stop signals, the
// terminal on standard input, nanosleep.
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "output/alsa_ring.h"
#include "output/streaming.h"
#include "player/escape_key.h"
#include "player/live_platform.h"

namespace velmora::live {

namespace {

// Set by the stop signals; the display loop polls it.
volatile sig_atomic_t stopSignalled = 0;

void onStopSignal(int) { stopSignalled = 1; }

constexpr int kStopSignalCount = 3;
constexpr int kStopSignals[kStopSignalCount] = {SIGINT, SIGTERM, SIGHUP};
// What the signals did before StopRequests; one StopRequests lives at a time.
struct sigaction previousActions[kStopSignalCount] = {};

} // namespace

std::unique_ptr<SoundRing> openRing(const std::string& deviceName, std::string* reason) {
    return AlsaRing::open(deviceName, reason);
}

std::string ringFailure(SoundRing& ring) {
    const std::string failure = static_cast<AlsaRing&>(ring).failure();
    return failure.empty() ? "playback did not start" : failure;
}

void sleepMilliseconds(int milliseconds) {
    timespec ts = {};
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

bool stderrIsTerminal() { return isatty(2) != 0; }

StopRequests::StopRequests() {
    stopSignalled = 0;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i], &action, &previousActions[i]);
}

StopRequests::~StopRequests() {
    for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i], &previousActions[i], nullptr);
}

bool StopRequests::requested() const { return stopSignalled != 0; }

// Standard input in non-canonical, no-echo mode, when it is a terminal.
struct EscapeKey::State {
    termios saved = {};
    bool active = false;
    EscapeDetector detector = {};
};

EscapeKey::EscapeKey() : state_(std::make_unique<State>()) {
    if (!isatty(0) || tcgetattr(0, &state_->saved) != 0) return;
    termios raw = state_->saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    state_->active = tcsetattr(0, TCSANOW, &raw) == 0;
}

EscapeKey::~EscapeKey() { release(); }

void EscapeKey::release() {
    if (state_->active) tcsetattr(0, TCSANOW, &state_->saved);
    state_->active = false;
}

// Feeds whatever has been typed to the detector.
bool EscapeKey::pressed() {
    const int64_t nowMs = monotonicNanoseconds() / 1000000;
    uint8_t bytes[64];
    while (state_->active) {
        const ssize_t count = ::read(0, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // The terminal is gone: from now on only a signal stops playback.
            release();
            break;
        }
        for (ssize_t i = 0; i < count; ++i)
            if (state_->detector.feed(bytes[i], nowMs)) return true;
        if (count < static_cast<ssize_t>(sizeof bytes)) break;
    }
    return state_->detector.loneEscape(nowMs);
}

} // namespace velmora::live
