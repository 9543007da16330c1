#include "output/streaming.h"

#include <time.h>

#include "engine/render.h"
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

uint32_t freeFrames(SoundRing& ring, int32_t writeCursor) {
    const uint32_t play = ring.playPositionBytes() / static_cast<uint32_t>(kRingFrameBytes);
    const uint32_t free = (play - static_cast<uint32_t>(writeCursor) + static_cast<uint32_t>(kRingFrames)) %
                          static_cast<uint32_t>(kRingFrames);
    return free <= static_cast<uint32_t>(kScratchFrames) ? free : 0;
}

int32_t feedOnce(Streaming& streaming) {
    FeederState& state = streaming.feeder;
    const int32_t cursor = state.writeCursor.load();
    int32_t n = static_cast<int32_t>(freeFrames(*streaming.ring, cursor));
    if (state.rowRemaining < n) n = state.rowRemaining;
    if (n > 0) {
        streaming.source->mixBlock(streaming.scratch, n);
        state.inRender.store(1);
        RingPieces pieces;
        // A piece that cannot be locked is not written; the frames still
        // count as played, so the song keeps its time.
        if (streaming.ring->lock(static_cast<uint32_t>(cursor * kRingFrameBytes),
                                 static_cast<uint32_t>(n * kRingFrameBytes), &pieces)) {
            const uint8_t volume = streaming.source->masterVolume();
            const int firstSamples = static_cast<int>(pieces.firstBytes / 2);
            convertBlock(streaming.scratch, pieces.first, firstSamples, volume);
            if (pieces.second)
                convertBlock(streaming.scratch + firstSamples, pieces.second, static_cast<int>(pieces.secondBytes / 2),
                             volume);
            streaming.ring->unlock(pieces);
        }
        state.framesWritten.store(state.framesWritten.load() + n);
        state.writeCursor.store((cursor + n) % kRingFrames);
        state.inRender.store(0);
    }
    state.rowRemaining -= n;
    if (state.rowRemaining == 0) {
        streaming.source->advanceRow();
        state.rowRemaining = streaming.source->samplesPerRow();
    }
    return n;
}

bool startStreaming(Streaming& streaming) {
    streaming.feeder.stopFlag.store(0);
    streaming.threadEnded.store(0);
    streaming.playFailed.store(0);
    if (pthread_create(&streaming.thread, nullptr, &feederThread, &streaming) != 0) return false;
    streaming.threadStarted = true;
    raiseToHighestPriority(streaming.thread);
    streaming.clock.referenceStamp = monotonicNanoseconds();
    return true;
}

void stopStreaming(Streaming& streaming) {
    if (!streaming.threadStarted) return;
    streaming.feeder.stopFlag.store(1);
    // A feeder that ended on its own never answers -1; its end is enough.
    while (streaming.feeder.stopFlag.load() != -1 && streaming.threadEnded.load() == 0) sleepMilliseconds(1);
    pthread_join(streaming.thread, nullptr);
    streaming.threadStarted = false;
}

bool feederEndedEarly(const Streaming& streaming) { return streaming.playFailed.load() != 0; }

} // namespace velmora
