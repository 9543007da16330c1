/*
 * Moves the song into the ring. freeFrames measures how far the play position has moved past the
 * write cursor. feedOnce mixes at most that many frames, never past the current row's end,
 * converts them into the locked ring pieces, and then advances the counters the position clock
 * reads.
 */
#include "output/streaming.h"

#include "engine/render.h"

namespace velmora {

uint32_t freeFrames(SoundRing& ring, int32_t writeCursor) {
    const uint32_t play = ring.playPositionBytes() / static_cast<uint32_t>(kRingFrameBytes);
    // Unsigned wrap keeps this in range: play frame 10000 and cursor 10500 give 2^32 - 500, and
    // adding 88200 wraps to 87700, which is above kScratchFrames, so 0 is returned.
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
    // A zero rowRemaining, as in a fresh FeederState, makes the first call start the first row
    // without writing anything.
    if (state.rowRemaining == 0) {
        streaming.source->advanceRow();
        state.rowRemaining = streaming.source->samplesPerRow();
    }
    return n;
}

} // namespace velmora
