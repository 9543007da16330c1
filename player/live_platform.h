#pragma once
// What live mode needs of the platform: the sound ring, the stop requests
// from outside, the Escape key and a sleep. live_mode_posix.cpp and
// live_mode_windows.cpp give them; live_mode.cpp plays with them alike on
// every platform.
#include <memory>
#include <string>

#include "output/sound_ring.h"

namespace velmora::live {

// The platform's ring, filled with silence and not yet playing: ALSA's
// named device, or DirectSound's default device (the name is not used
// there). nullptr, with the reason, when there is none.
std::unique_ptr<SoundRing> openRing(const std::string& deviceName, std::string* reason);
// Why a ring from openRing would not play or gave up while playing.
std::string ringFailure(SoundRing& ring);

void sleepMilliseconds(int milliseconds);
bool stderrIsTerminal();

// Catches the requests to stop from outside for as long as it lives, so that
// they end playback through the normal teardown: SIGINT, SIGTERM and SIGHUP,
// or Ctrl-C and Ctrl-Break.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;
    bool requested() const;
};

// The Escape key for as long as it lives: a terminal on standard input is
// read without echo and given back as it was found; a console window is
// asked for the key's state while it is in front.
class EscapeKey {
public:
    EscapeKey();
    ~EscapeKey();
    EscapeKey(const EscapeKey&) = delete;
    EscapeKey& operator=(const EscapeKey&) = delete;
    // True once Escape was pressed (alone, not as part of another key).
    bool pressed();
    // Gives the terminal back now rather than at the end of life.
    void release();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace velmora::live
