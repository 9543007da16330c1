// The feeder thread and the clock on Windows: CreateThread at
// time-critical priority, Sleep, and the performance counter.
#include <windows.h>

#include "output/streaming.h"

namespace velmora {

namespace {

DWORD WINAPI feederThread(LPVOID argument) {
    Streaming& streaming = *static_cast<Streaming*>(argument);
    if (!streaming.ring->play()) {
        streaming.playFailed.store(1);
        streaming.threadEnded.store(1);
        return 0;
    }
    // x86-64 code computes in SSE registers, round to nearest: the
    // precision the render loop needs, with nothing to set.
    do {
        feedOnce(streaming);
        Sleep(3);
    } while (streaming.feeder.stopFlag.load() == 0);
    streaming.ring->stop();
    streaming.feeder.stopFlag.store(-1);
    streaming.threadEnded.store(1);
    return 0;
}

} // namespace

int64_t clockCounter() {
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

int64_t clockFrequency() {
    LARGE_INTEGER frequency = {};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

int64_t monotonicNanoseconds() {
    const int64_t counter = clockCounter();
    const int64_t frequency = clockFrequency();
    return counter / frequency * 1000000000 + counter % frequency * 1000000000 / frequency;
}

bool startStreaming(Streaming& streaming) {
    streaming.feeder.stopFlag.store(0);
    streaming.threadEnded.store(0);
    streaming.playFailed.store(0);
    DWORD identifier = 0;
    HANDLE thread = CreateThread(nullptr, 0, &feederThread, &streaming, 0, &identifier);
    if (thread == nullptr) return false;
    streaming.thread = reinterpret_cast<uintptr_t>(thread);
    streaming.threadStarted = true;
    SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    streaming.clock.referenceStamp = clockCounter();
    return true;
}

void stopStreaming(Streaming& streaming) {
    if (!streaming.threadStarted) return;
    streaming.feeder.stopFlag.store(1);
    // A feeder that ended on its own never answers -1; its end is enough.
    while (streaming.feeder.stopFlag.load() != -1 && streaming.threadEnded.load() == 0) Sleep(1);
    HANDLE thread = reinterpret_cast<HANDLE>(streaming.thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    streaming.threadStarted = false;
}

bool feederEndedEarly(const Streaming& streaming) { return streaming.playFailed.load() != 0; }

} // namespace velmora
