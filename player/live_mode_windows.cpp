// Live mode's platform pieces on Windows: the DirectSound ring, the console
// control handler for Ctrl-C and Ctrl-Break, the Escape key's state while
// the console window has the focus, Sleep.
#include <windows.h>

#include <io.h>

#include "output/dsound_ring.h"
#include "player/live_platform.h"

namespace velmora::live {

namespace {

// Set by the console control handler; the display loop polls it.
volatile LONG stopRequested = 0;

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&stopRequested, 1);
    return TRUE;
}

// The window DirectSound cooperates with: the one in front when the program
// started (normally its console), else the console's, else the desktop.
HWND soundWindow() {
    if (HWND window = GetForegroundWindow()) return window;
    if (HWND window = GetConsoleWindow()) return window;
    return GetDesktopWindow();
}

} // namespace

std::unique_ptr<SoundRing> openRing(const std::string& /*deviceName*/, std::string* reason) {
    return DsoundRing::open(soundWindow(), reason);
}

std::string ringFailure(SoundRing& /*ring*/) { return "the ring buffer would not play"; }

void sleepMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

bool stderrIsTerminal() { return _isatty(2) != 0; }

StopRequests::StopRequests() {
    InterlockedExchange(&stopRequested, 0);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

StopRequests::~StopRequests() { SetConsoleCtrlHandler(onConsoleControl, FALSE); }

bool StopRequests::requested() const { return stopRequested != 0; }

// Nothing to hold: the key's state is asked for at every look.
struct EscapeKey::State {};

EscapeKey::EscapeKey() : state_(std::make_unique<State>()) {}
EscapeKey::~EscapeKey() = default;
void EscapeKey::release() {}

// The key's state now, and only while our console window is in front: a
// press that begins and ends between two looks is not seen.
bool EscapeKey::pressed() {
    return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0 && GetConsoleWindow() == GetForegroundWindow();
}

} // namespace velmora::live
