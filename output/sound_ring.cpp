#include "output/sound_ring.h"

namespace velmora {

bool MemoryRing::lock(uint32_t offsetBytes, uint32_t bytes, RingPieces* pieces) {
    *pieces = RingPieces{};
    // Pieces are whole frames inside the ring; anything else cannot be written.
    if (offsetBytes >= kRingBytes || bytes > kRingBytes || offsetBytes % kRingFrameBytes != 0 ||
        bytes % kRingFrameBytes != 0)
        return false;
    const uint32_t untilEnd = kRingBytes - offsetBytes;
    pieces->first = frames_.data() + offsetBytes / 2;
    pieces->firstBytes = bytes < untilEnd ? bytes : untilEnd;
    if (bytes > untilEnd) {
        pieces->second = frames_.data();
        pieces->secondBytes = bytes - untilEnd;
    }
    return true;
}

} // namespace velmora
