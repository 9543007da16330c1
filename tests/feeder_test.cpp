// The feeder against a ring whose play position the test moves, and a source
// whose every frame says which row and which frame of the row it is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "output/streaming.h"

namespace velmora {
namespace {

// Uses MemoryRing's storage and locking, but the play position is whatever the test stores in
// playFrame, and play, stop and lock are recorded so tests can inspect them afterwards.
class ControlledRing : public MemoryRing {
public:
    // Returns playSucceeds, so a test can make starting the ring fail.
    bool play() override {
        played = true;
        return playSucceeds;
    }
    // Converts the frame the test set into bytes, the unit the ring interface reports. playFrame
    // is atomic because in the Streaming tests the feeder thread reads it while the test thread
    // moves it.
    uint32_t playPositionBytes() override { return playFrame.load() * static_cast<uint32_t>(kRingFrameBytes); }
    void stop() override { stopped = true; }
    // Copies the pieces after delegating, so a test can tell whether the last write wrapped. A
    // non-zero second piece means it ran past the ring's end and continued at its start.
    bool lock(uint32_t offsetBytes, uint32_t bytes, RingPieces* pieces) override {
        const bool ok = MemoryRing::lock(offsetBytes, bytes, pieces);
        lastPieces = *pieces;
        return ok;
    }
    // Samples are interleaved stereo int16, so frame f's left sample is at 2f and its right at
    // 2f+1.
    int16_t left(int32_t frame) const { return samples()[2 * frame]; }
    int16_t right(int32_t frame) const { return samples()[2 * frame + 1]; }

    std::atomic<uint32_t> playFrame{0};
    // Plain bool, not atomic: it is set before startStreaming and only read afterwards.
    bool playSucceeds = true;
    std::atomic<bool> played{false};
    std::atomic<bool> stopped{false};
    // Overwritten by every lock, so it only describes the most recent write.
    RingPieces lastPieces = {};
};

// Left carries the row number, right the frame within the row, both exact
// after the conversion at master volume 254.
class CountingSource : public RowSource {
public:
    // Row lengths repeat cyclically through lengthOf, so a short list describes an unbounded song.
    explicit CountingSource(std::vector<int32_t> rowLengths) : lengths_(std::move(rowLengths)) {}

    // row_ starts at -1, so the feeder's first advanceRow selects row 0 and restarts the frame
    // count.
    void advanceRow() override {
        ++row_;
        frameInRow_ = 0;
    }
    void mixBlock(float* out, int frames) override {
        // A piece never runs past the end of its row.
        EXPECT_GE(row_, 0);
        // Fails if the feeder asks for more frames than remain in the current row. The feeder must
        // therefore cut its writes at every row boundary.
        EXPECT_LE(frameInRow_ + frames, samplesPerRow()) << "piece crosses the end of row " << row_;
        for (int i = 0; i < frames; ++i) {
            out[2 * i] = encode(row_);
            out[2 * i + 1] = encode(frameInRow_ + i);
        }
        // Advancing frameInRow_ by the piece length lets the next piece of the same row continue
        // the numbering where this one stopped.
        frameInRow_ += frames;
        pieces.push_back(frames);
    }
    int32_t samplesPerRow() const override { return lengthOf(row_); }
    // The divisor in encode uses the same 254, so the converted int16 comes back as the encoded
    // integer.
    uint8_t masterVolume() const override { return 254; }

    int32_t lengthOf(int32_t row) const { return lengths_[static_cast<size_t>(row) % lengths_.size()]; }
    // One entry per mixBlock call, holding that call's frame count in order. Tests compare it to
    // check how the feeder split its work.
    std::vector<int> pieces;

private:
    // Reducing k mod 32768 keeps it in int16 range, which is why the checks compare against row %
    // 32768 and frame % 32768.
    static float encode(int32_t k) {
        return static_cast<float>((static_cast<double>(k % 32768) + 0.5) / (254.0 * 127.0));
    }
    std::vector<int32_t> lengths_;
    int32_t row_ = -1;
    int32_t frameInRow_ = 0;
};

// Points a Streaming at this file's ring and source and at a scratch buffer owned by the fixture.
struct Fixture {
    explicit Fixture(std::vector<int32_t> rowLengths) : source(std::move(rowLengths)) {
        streaming.source = &source;
        streaming.ring = &ring;
        streaming.scratch = scratch.data();
    }
    ControlledRing ring;
    CountingSource source;
    // Two floats per frame because the source mixes interleaved stereo.
    std::vector<float> scratch = std::vector<float>(2 * static_cast<size_t>(kScratchFrames));
    Streaming streaming;
};

// The cases show that free space is (play − write) wrapped into an 88200-frame ring, and counts as
// zero when it exceeds 44100. For example, play 300 and write 88000 give 300 + 88200 − 88000 =
// 500. Play 999 and write 1000 give 88199, which is over the limit, so the result is 0.
TEST(FreeFrames, CountsForwardToThePlayPositionUpToOneSecond) {
    const struct {
        uint32_t play;
        int32_t write;
        uint32_t expected;
    } cases[] = {
        {0, 0, 0},         {1000, 0, 1000},      {44100, 0, 44100}, {44101, 0, 0},
        {300, 88000, 500}, {87000, 86000, 1000}, {999, 1000, 0},    {44099, 88199, 44100},
    };
    // Each case gets a fresh ring, so no play position carries over from an earlier case.
    for (const auto& c : cases) {
        ControlledRing ring;
        ring.playFrame = c.play;
        EXPECT_EQ(freeFrames(ring, c.write), c.expected) << "play " << c.play << " write " << c.write;
    }
}

TEST(Feeder, FirstWakeUpOnlyStartsTheFirstRow) {
    Fixture f({1000});
    f.ring.playFrame = 500;
    EXPECT_EQ(feedOnce(f.streaming), 0);
    EXPECT_TRUE(f.source.pieces.empty());
    // The first wake-up only starts row 0 and loads its full length, with no mixing.
    EXPECT_EQ(f.streaming.feeder.rowRemaining, 1000);
    EXPECT_EQ(feedOnce(f.streaming), 500);
    EXPECT_EQ(f.streaming.feeder.writeCursor.load(), 500);
    // After 500 frames the counter reads 500 − kRingFrames, so it starts one ring length below
    // zero. Later tests add kRingFrames back to get a plain count.
    EXPECT_EQ(f.streaming.feeder.framesWritten.load(), 500 - kRingFrames);
}

// Plays several laps of the ring in uneven steps; the ring must always hold
// the song's frames in order, rows cut exactly at their lengths.
TEST(Feeder, WritesTheSongInOrderAcrossRowsAndRingLaps) {
    // A 37-frame row gives very short rows, and the 44100 row is exactly the largest amount the
    // feeder may write at once.
    Fixture f({4658, 5088, 37, 44100});
    // Five laps of expected frames are enough: the loop stops once heard reaches four laps, and
    // written never exceeds heard.
    std::vector<std::pair<int32_t, int32_t>> expected; // (row, frame) of song frame i
    for (int32_t row = 0; expected.size() < 5u * static_cast<size_t>(kRingFrames); ++row)
        for (int32_t i = 0; i < f.source.lengthOf(row); ++i) expected.emplace_back(row, i);

    // heard counts every frame played and never wraps. checked counts the song frames already
    // compared against the ring.
    int64_t heard = 0, checked = 0;
    bool sawSplit = false;
    // Uneven step sizes make the play position land at varied offsets relative to row and ring
    // boundaries. They range from a single frame to a full second.
    const int32_t steps[] = {1, 131, 2999, 4657, 12000, 30011, 44100};
    for (int step = 0; heard < 4 * kRingFrames; ++step) {
        heard += steps[step % 7];
        // The ring only reports a position within itself, so the running total is wrapped.
        f.ring.playFrame = static_cast<uint32_t>(heard % kRingFrames);
        // A few wake-ups per move: one is spent at each row boundary.
        for (int i = 0; i < 8; ++i) {
            feedOnce(f.streaming);
            if (f.ring.lastPieces.second) sawSplit = true;
        }
        // Adding kRingFrames turns the offset counter back into the number of song frames written
        // since the start.
        const int64_t written = static_cast<int64_t>(f.streaming.feeder.framesWritten.load()) + kRingFrames;
        // Only frames written since the last check are compared. Song frame i sits in ring slot i
        // mod kRingFrames.
        for (; checked < written; ++checked) {
            const int32_t at = static_cast<int32_t>(checked % kRingFrames);
            const auto& want = expected[static_cast<size_t>(checked)];
            ASSERT_EQ(f.ring.left(at), want.first % 32768) << "song frame " << checked;
            ASSERT_EQ(f.ring.right(at), want.second % 32768) << "song frame " << checked;
        }
        // The feeder must never write past the point the play position has reached.
        EXPECT_LE(written, heard);
    }
    // Guards against a run that never exercised the wrapped two-piece write.
    EXPECT_TRUE(sawSplit);
    // After all laps, the write cursor must match the total written, wrapped into the ring.
    EXPECT_EQ(f.streaming.feeder.writeCursor.load(), static_cast<int32_t>(checked % kRingFrames));
}

// With the write cursor 200 frames before the end of the 88200-frame ring and play at 300, the 500
// free frames split into 200 at the end and 300 at the start, at 4 bytes per frame.
TEST(Feeder, SplitsAPieceAtTheRingsEnd) {
    Fixture f({100000});
    // Setting the cursor, rowRemaining and the source's row by hand skips the first wake-up, which
    // would only start a row.
    f.streaming.feeder.writeCursor = 88000;
    f.streaming.feeder.rowRemaining = 100000;
    f.source.advanceRow();
    f.ring.playFrame = 300;
    ASSERT_EQ(feedOnce(f.streaming), 500);
    EXPECT_EQ(f.ring.lastPieces.firstBytes, 200u * 4);
    EXPECT_EQ(f.ring.lastPieces.secondBytes, 300u * 4);
    // The right channel holds the frame number within the row, so frame i of the piece must sit at
    // slot (88000 + i) mod ring, even across the wrap.
    for (int32_t i = 0; i < 500; ++i) EXPECT_EQ(f.ring.right((88000 + i) % kRingFrames), i);
    EXPECT_EQ(f.streaming.feeder.writeCursor.load(), 300);
}

// The first feedOnce only starts the row; each later call must check the distance to the play
// position before mixing.
TEST(Feeder, WritesNothingWhileMoreThanOneSecondBehind) {
    Fixture f({100000});
    feedOnce(f.streaming);
    // 44101 frames ahead is one frame over the limit, so nothing is written and the row's
    // remaining length stays untouched.
    f.ring.playFrame = 44101;
    EXPECT_EQ(feedOnce(f.streaming), 0);
    EXPECT_EQ(f.streaming.feeder.rowRemaining, 100000);
    f.ring.playFrame = 87000;
    EXPECT_EQ(feedOnce(f.streaming), 0);
    // Once the play position has come round to within a second, it resumes.
    f.ring.playFrame = 10;
    // With play at 10 and the cursor still at 0, exactly 10 frames are free, and they arrive as a
    // single mixBlock call.
    EXPECT_EQ(feedOnce(f.streaming), 10);
    EXPECT_EQ(f.source.pieces, (std::vector<int>{10}));
}

// Starts the feeder thread and moves the play position 1000 frames every 2 ms for 40 steps, so the
// feeder has something to write before it is stopped.
TEST(Streaming, StopsAfterTheFeederAnswers) {
    Fixture f({2000});
    ASSERT_TRUE(startStreaming(f.streaming));
    for (int i = 1; i <= 40; ++i) {
        f.ring.playFrame = static_cast<uint32_t>(i * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stopStreaming(f.streaming);
    // A stop flag of -1 is the value these tests expect after the feeder has answered the stop
    // request.
    EXPECT_EQ(f.streaming.feeder.stopFlag.load(), -1);
    EXPECT_TRUE(f.ring.played);
    EXPECT_TRUE(f.ring.stopped);
    EXPECT_FALSE(feederEndedEarly(f.streaming));
    // Any value above −kRingFrames means at least one frame was written.
    EXPECT_GT(f.streaming.feeder.framesWritten.load(), -kRingFrames);
}

// If the ring refuses to play, start still reports success. The feeder then ends early without
// stopping the ring or mixing anything.
TEST(Streaming, StopCompletesWhenTheRingWouldNotPlay) {
    Fixture f({2000});
    f.ring.playSucceeds = false;
    ASSERT_TRUE(startStreaming(f.streaming));
    stopStreaming(f.streaming); // must not wait for an answer that never comes
    EXPECT_TRUE(feederEndedEarly(f.streaming));
    EXPECT_FALSE(f.ring.stopped);
    EXPECT_TRUE(f.source.pieces.empty());
}

} // namespace
} // namespace velmora
