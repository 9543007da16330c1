// Live mode on Windows: plays the song through the DirectSound ring, shows
// the position line, and stops on Escape while the console window has the
// focus, or on Ctrl-C / Ctrl-Break.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "output/dsound_ring.h"
#include "output/streaming.h"
#include "player/console.h"
#include "player/live_mode.h"

namespace velmora {

namespace {

// Set by the console control handler; the display loop polls it.
volatile LONG stopRequested = 0;

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&stopRequested, 1);
    return TRUE;
}

// Ctrl-C and Ctrl-Break end playback through the normal teardown while it lives.
class StopEvents {
public:
    StopEvents() {
        InterlockedExchange(&stopRequested, 0);
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
    }
    ~StopEvents() { SetConsoleCtrlHandler(onConsoleControl, FALSE); }
    StopEvents(const StopEvents&) = delete;
    StopEvents& operator=(const StopEvents&) = delete;
};

// The key's state now, and only while our console window is in front: a
// press that begins and ends between two looks is not seen.
bool escapeHeld() { return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0 && GetConsoleWindow() == GetForegroundWindow(); }

// The window DirectSound cooperates with: the one in front when the program
// started (normally its console), else the console's, else the desktop.
HWND soundWindow() {
    if (HWND window = GetForegroundWindow()) return window;
    if (HWND window = GetConsoleWindow()) return window;
    return GetDesktopWindow();
}

} // namespace

int runLivePlayback(const SongImage& song, const LiveOptions& options) {
    // Sound device first, then the song, then its mix buffers.
    std::string reason;
    std::unique_ptr<DsoundRing> ring = DsoundRing::open(soundWindow(), &reason);
    if (!ring) {
        std::fprintf(stderr, "%sno sound device: %s\n", options.messagePrefix.c_str(), reason.c_str());
        return 1;
    }
    std::vector<float> scratch(2 * static_cast<size_t>(kScratchFrames), 0.0f);
    std::unique_ptr<Engine> engine = Engine::load(song, options.engine);
    engine->allocateMixBuffers();

    EngineRowSource source(*engine);
    Streaming streaming;
    streaming.source = &source;
    streaming.ring = ring.get();
    streaming.scratch = scratch.data();

    StopEvents stopEvents;
    if (!startStreaming(streaming)) {
        std::fprintf(stderr, "%sno sound device: cannot start the feeder thread\n", options.messagePrefix.c_str());
        return 1;
    }
    for (;;) {
        const int32_t ms = playbackPositionMs(streaming);
        printConsole("%8d [%02d:%02d]\r", ms, ms / 60000, (ms / 1000) % 60);
        if (escapeHeld() || stopRequested != 0 || feederEndedEarly(streaming)) break;
        Sleep(3);
    }
    stopStreaming(streaming);

    const bool playFailed = feederEndedEarly(streaming);
    // Mix buffers, song, then the sound objects.
    engine->releaseMixBuffers();
    engine.reset();
    scratch.clear();
    scratch.shrink_to_fit();
    ring.reset();
    if (playFailed) {
        std::fprintf(stderr, "\n%sno sound device: the ring buffer would not play\n", options.messagePrefix.c_str());
        return 1;
    }
    return 0;
}

} // namespace velmora
