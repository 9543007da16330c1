// The feeder thread and the clock on POSIX: a pthread at real-time priority
// where permitted, nanosleep and CLOCK_MONOTONIC.
#include <pthread.h>
#include <time.h>

#include "output/streaming.h"
#include "output/thread_priority.h"

namespace velmora {

namespace {

void sleepMilliseconds(int milliseconds) {
    timespec ts = {};
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

void* feederThread(void* argument) {
    Streaming& streaming = *static_cast<Streaming*>(argument);
    blockStopSignals();
    if (!streaming.ring->play()) {
        streaming.playFailed.store(1);
        streaming.threadEnded.store(1);
        return nullptr;
    }
    // On x86-64 float arithmetic is SSE, round to nearest, with no reduced
    // precision mode: nothing to prepare for the render loop.
    do {
        feedOnce(streaming);
        sleepMilliseconds(3);
    } while (streaming.feeder.stopFlag.load() == 0);
    streaming.ring->stop();
    streaming.feeder.stopFlag.store(-1);
    streaming.threadEnded.store(1);
    return nullptr;
}

} // namespace

int64_t monotonicNanoseconds() {
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t clockCounter() { return monotonicNanoseconds(); }
int64_t clockFrequency() { return 1000000000; }

bool startStreaming(Streaming& streaming) {
    streaming.feeder.stopFlag.store(0);
    streaming.threadEnded.store(0);
    streaming.playFailed.store(0);
    pthread_t thread = {};
    if (pthread_create(&thread, nullptr, &feederThread, &streaming) != 0) return false;
    streaming.thread = static_cast<uintptr_t>(thread);
    streaming.threadStarted = true;
    raiseToHighestPriority(thread);
    streaming.clock.referenceStamp = clockCounter();
    return true;
}

void stopStreaming(Streaming& streaming) {
    if (!streaming.threadStarted) return;
    streaming.feeder.stopFlag.store(1);
    // A feeder that ended on its own never answers -1; its end is enough.
    while (streaming.feeder.stopFlag.load() != -1 && streaming.threadEnded.load() == 0) sleepMilliseconds(1);
    pthread_join(static_cast<pthread_t>(streaming.thread), nullptr);
    streaming.threadStarted = false;
}

bool feederEndedEarly(const Streaming& streaming) { return streaming.playFailed.load() != 0; }

} // namespace velmora
