#include <cmath>
#include <cstdlib>

#include "output/streaming.h"
#include "synth/scalar_math.h"

namespace velmora {

int32_t playbackPositionMs(PositionClock& clock, const FeederState& feeder, SoundRing& ring, int64_t counter,
                           int64_t frequency) {
    // inRender first: while a piece is being written the free frames are
    // left out and the position is low by at most that piece.
    const int32_t rendering = feeder.inRender.load();
    int32_t frames = feeder.framesWritten.load();
    const int32_t cursor = feeder.writeCursor.load();
    if (rendering == 0) frames += static_cast<int32_t>(freeFrames(ring, cursor));
    // 44.1 as a 32-bit float, widened.
    int64_t audioMs = math::truncateToInt(static_cast<double>(frames) / static_cast<double>(44.1f));
    if (audioMs < 0) audioMs = 0;
    if (audioMs == 0) return 0;

    clock.elapsed += static_cast<double>(counter - clock.referenceStamp) / static_cast<double>(frequency);
    clock.referenceStamp = counter;
    int64_t wallMs = math::truncateToInt(clock.elapsed * 1000.0 - 2000.0 + static_cast<double>(clock.offset));
    if (wallMs < 0) wallMs = 0;
    if (std::llabs(wallMs - audioMs) > 500) clock.offset += static_cast<int32_t>(audioMs - wallMs);
    return static_cast<int32_t>(wallMs);
}

int32_t playbackPositionMs(Streaming& streaming) {
    return playbackPositionMs(streaming.clock, streaming.feeder, *streaming.ring, clockCounter(), clockFrequency());
}

} // namespace velmora
