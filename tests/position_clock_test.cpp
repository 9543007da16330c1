// The position clock against feeder counters and a play position set by the
// test, with a counter in nanoseconds.
#include <gtest/gtest.h>

#include "output/streaming.h"

namespace velmora {
namespace {

class FixedRing : public MemoryRing {
public:
    bool play() override { return true; }
    uint32_t playPositionBytes() override { return playFrame * static_cast<uint32_t>(kRingFrameBytes); }
    void stop() override {}
    uint32_t playFrame = 0;
};

constexpr int64_t kSecond = 1000000000;

struct ClockFixture {
    // Puts the audio position at `frames` song frames heard: written up to
    // `behind` frames before the play position.
    void hear(int32_t frames, int32_t behind = 2300) {
        const int32_t written = frames - behind;
        feeder.framesWritten = written;
        const int32_t total = written + kRingFrames;
        feeder.writeCursor = ((total % kRingFrames) + kRingFrames) % kRingFrames;
        ring.playFrame = static_cast<uint32_t>((feeder.writeCursor.load() + behind) % kRingFrames);
    }
    int32_t at(int64_t nanoseconds) { return playbackPositionMs(clock, feeder, ring, nanoseconds, kSecond); }

    PositionClock clock;
    FeederState feeder;
    FixedRing ring;
};

TEST(PositionClock, ZeroUntilTheRingsSilenceHasPlayed) {
    ClockFixture f;
    f.hear(0, 0);
    EXPECT_EQ(f.at(kSecond), 0);
    f.hear(-40000);
    EXPECT_EQ(f.at(3 * kSecond / 2), 0);
    // The wall clock was not read: no time was accumulated.
    EXPECT_EQ(f.clock.referenceStamp, 0);
    EXPECT_EQ(f.clock.elapsed, 0.0);
}

TEST(PositionClock, FollowsTheWallClockWhileTheAudioAgrees) {
    ClockFixture f;
    f.hear(132300); // 3000 ms
    EXPECT_EQ(f.at(5 * kSecond), 3000);
    f.hear(136710); // 3100 ms
    EXPECT_EQ(f.at(5 * kSecond + 123 * kSecond / 1000), 3123);
    f.hear(150000);
    EXPECT_EQ(f.at(5 * kSecond + 400 * kSecond / 1000), 3400);
    EXPECT_EQ(f.clock.offset, 0);
}

TEST(PositionClock, ReanchorsOnlyBeyond500Milliseconds) {
    ClockFixture f;
    f.hear(154350); // 3500 ms against a wall clock of 3000: exactly 500
    EXPECT_EQ(f.at(5 * kSecond), 3000);
    EXPECT_EQ(f.clock.offset, 0);
    f.hear(154395); // 3501 ms: corrected by the difference, shown next time
    EXPECT_EQ(f.at(5 * kSecond), 3000);
    EXPECT_EQ(f.clock.offset, 501);
    EXPECT_EQ(f.at(5 * kSecond), 3501);
    // Behind by more than 500 ms works the same way, downwards.
    f.hear(88200); // 2000 ms
    EXPECT_EQ(f.at(6 * kSecond), 4501);
    EXPECT_EQ(f.clock.offset, 501 - 2501);
    EXPECT_EQ(f.at(6 * kSecond), 2000);
}

TEST(PositionClock, LeavesOutTheFreeFramesWhileAPieceIsRendered) {
    ClockFixture f;
    f.hear(154350, 44100); // written 1000 ms behind the play position
    f.feeder.inRender = 1;
    EXPECT_EQ(f.at(4 * kSecond), 2000);
    EXPECT_EQ(f.clock.offset, 0); // 2500 - 2000: within the tolerance
    f.feeder.inRender = 0;
    EXPECT_EQ(f.at(4 * kSecond), 2000);
    EXPECT_EQ(f.clock.offset, 1500);
}

TEST(PositionClock, NeverNegative) {
    ClockFixture f;
    f.hear(441); // audio 10 ms while the wall clock is still in the first two seconds
    EXPECT_EQ(f.at(kSecond), 0);
    EXPECT_EQ(f.clock.offset, 0);
}

} // namespace
} // namespace velmora
