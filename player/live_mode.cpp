// Live playback alike on every platform: the feeder on the platform's ring,
// the display loop with the position line, the stops, the skip of --from and
// the hand-over to new versions of the song. The platform's own pieces sit
// behind player/live_platform.h.
#include "player/live_mode.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "engine/render.h"
#include "output/streaming.h"
#include "player/console.h"
#include "player/live_platform.h"
#include "player/wav_writer.h"

namespace velmora {

namespace {

int64_t nowMilliseconds() { return monotonicNanoseconds() / 1000000; }

int64_t framesToMs(int64_t frames) { return frames * 10 / 441; }

// Every core for a skip (the rows come out the same on any number of
// threads); while a song plays, one core is left to the feeder, which may
// not have a real-time priority to take it.
int skipThreads(bool whilePlaying) {
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxRenderThreads);
    return static_cast<int>(whilePlaying && cores > 1 ? cores - 1 : cores);
}

// The threads the feeder mixes on: the count asked for, else one. A piece
// is some 150 frames, and threads that wake each other several times per
// piece cost about what they save (velmora-bench --live measures both).
int feederThreads(const LiveOptions& options) {
    return options.renderThreads > 0 ? std::min<int>(options.renderThreads, static_cast<int>(kMaxRenderThreads)) : 1;
}

std::unique_ptr<Engine> buildEngine(const SongImage& song, const LiveOptions& options) {
    std::unique_ptr<Engine> engine = Engine::load(song, options.engine);
    engine->allocateMixBuffers();
    return engine;
}

// The feeder's source: the engine playing, and a new version of the song
// that takes over at a row boundary. The main thread offers an engine that
// has started as many rows as the playing one will have at some boundary
// ahead; the feeder switches there, so the music goes on without a gap.
class HandOverSource final : public RowSource {
public:
    enum State : int32_t { Idle, Offered, Taken, Missed };

    explicit HandOverSource(Engine* engine) : engine_(engine), rowsStarted_(engine->clock().rowCounter) {}

    void advanceRow() override {
        if (state_.load(std::memory_order_acquire) == Offered) {
            const int32_t rows = rowsStarted_.load(std::memory_order_relaxed);
            if (rows == offeredRows_) {
                engine_ = offered_;
                takenAtFrame_ = framesMixed_;
                state_.store(Taken, std::memory_order_release);
            } else if (rows > offeredRows_) {
                state_.store(Missed, std::memory_order_release);
            }
        }
        engine_->advanceRow();
        rowsStarted_.store(engine_->clock().rowCounter, std::memory_order_release);
    }
    void mixBlock(float* out, int frames) override {
        engine_->mixBlock(out, frames);
        framesMixed_ += frames;
    }
    int32_t samplesPerRow() const override { return engine_->clock().samplesPerRow; }
    uint8_t masterVolume() const override { return engine_->clock().masterVolume; }

    // The main thread's side.
    int32_t rowsStarted() const { return rowsStarted_.load(std::memory_order_acquire); }
    State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
    // `engine` takes over when the playing one has started as many rows.
    void offer(Engine* engine) {
        offered_ = engine;
        offeredRows_ = engine->clock().rowCounter;
        state_.store(Offered, std::memory_order_release);
    }
    // Stream frames before the new engine's first row (once Taken).
    int64_t takenAtFrame() const { return takenAtFrame_; }
    void settle() { state_.store(Idle, std::memory_order_release); }

private:
    Engine* engine_ = nullptr; // feeder only
    int64_t framesMixed_ = 0; // feeder only
    std::atomic<int32_t> rowsStarted_{0};
    // Written by the main thread before Offered, by the feeder before Taken.
    Engine* offered_ = nullptr;
    int32_t offeredRows_ = 0;
    int64_t takenAtFrame_ = 0;
    std::atomic<int32_t> state_{Idle};
};

// Maps the stream's position to the song's: each version of the song is
// heard from some point of the stream on, starting at some time of the song.
class SongTime {
public:
    explicit SongTime(int64_t startMs) : segments_{{0, startMs}} {}
    void add(int64_t streamMs, int64_t songMs) { segments_.push_back({streamMs, songMs}); }
    int32_t songMs(int32_t streamMs) {
        while (segments_.size() > 1 && segments_[1].streamMs <= streamMs) segments_.erase(segments_.begin());
        const Segment& s = segments_.front();
        return static_cast<int32_t>(std::max<int64_t>(0, streamMs - s.streamMs + s.songMs));
    }

private:
    struct Segment {
        int64_t streamMs = 0;
        int64_t songMs = 0;
    };
    std::vector<Segment> segments_;
};

// One live run on the main thread: the display loop, stops, skips and the
// hand-over to new versions of the song.
class LivePlayer {
public:
    LivePlayer(const LiveOptions& options, Streaming& streaming) : options_(options), streaming_(streaming) {}

    // Renders the first rows before streaming starts, with a progress line
    // on stderr when it is a terminal. False when a stop was asked for.
    bool skipBeforePlaying(Engine& engine, int32_t rows, int64_t* frames) {
        const bool shown = live::stderrIsTerminal();
        int64_t lastShown = 0;
        int width = 0;
        engine.setRenderThreads(skipThreads(false));
        *frames = skipRows(engine, rows, [&](int32_t done, int32_t total) {
            const int64_t now = nowMilliseconds();
            if (shown && now - lastShown >= 100) {
                lastShown = now;
                width = std::fprintf(stderr, "%sskipping to row %d: %d%%\r", options_.messagePrefix.c_str(),
                                     static_cast<int>(total), static_cast<int>(int64_t{done} * 100 / total));
            }
            return !stopAsked();
        });
        engine.setRenderThreads(1);
        if (width > 0) std::fprintf(stderr, "%*s\r", width - 1, "");
        return !stopAsked();
    }

    // The display loop, until a stop; polls for new versions of the song.
    void play(std::unique_ptr<Engine>& playing, HandOverSource& source, int64_t startFrames) {
        SongTime songTime(framesToMs(startFrames));
        time_ = &songTime;
        int64_t nextPoll = nowMilliseconds() + 250;
        while (tick()) {
            if (options_.pollSong && nowMilliseconds() >= nextPoll) {
                SongImage song;
                if (options_.pollSong(&song)) takeOver(song, playing, source);
                nextPoll = nowMilliseconds() + 250;
                continue;
            }
            live::sleepMilliseconds(3);
        }
        time_ = nullptr;
    }

    live::EscapeKey& escapeKey() { return escapeKey_; }
    // Frees a version of the song that was still on offer when playback
    // stopped; only once the feeder has stopped.
    void releasePending() { pending_.reset(); }

private:
    bool stopAsked() {
        stopping_ = stopping_ || escapeKey_.pressed() || stopRequests_.requested() ||
                    (streaming_.threadStarted && feederEndedEarly(streaming_));
        return stopping_;
    }

    // One display step: the position line, then the stop checks. False once
    // playback is to stop.
    bool tick() {
        const int32_t ms = time_->songMs(playbackPositionMs(streaming_));
        printConsole("%8d [%02d:%02d]\r", ms, ms / 60000, (ms / 1000) % 60);
        lastTick_ = nowMilliseconds();
        return !stopAsked();
    }

    // Builds the new version, brings it to the row the feeder will start
    // next (rendering the rows before it as skipBeforePlaying does, while
    // the old version goes on playing), and hands it over.
    void takeOver(const SongImage& song, std::unique_ptr<Engine>& playing, HandOverSource& source) {
        pending_ = buildEngine(song, options_);
        Engine* next = pending_.get();
        int64_t skipped = 0;
        int32_t row = 0; // the first row the new version plays
        const SkipProgress keepDisplaying = [this](int32_t, int32_t) {
            return nowMilliseconds() - lastTick_ < 3 ? !stopping_ : tick();
        };
        for (;;) {
            // One row of margin: the offer must come before the feeder
            // reaches the boundary, and the skip takes time.
            const int32_t behind = source.rowsStarted() + 1 - next->clock().rowCounter;
            if (behind > 0) {
                next->setRenderThreads(skipThreads(true));
                skipped += skipRows(*next, behind, keepDisplaying);
                if (stopping_) return;
                continue;
            }
            next->setRenderThreads(feederThreads(options_));
            row = next->clock().rowCounter;
            source.offer(next); // from here on the feeder's
            while (source.state() == HandOverSource::Offered) {
                // A stop now leaves the offer open: the feeder may still
                // take it, so the engine stays until the feeder has stopped.
                if (!tick()) return;
                live::sleepMilliseconds(3);
            }
            if (source.state() == HandOverSource::Taken) break;
            source.settle(); // missed the boundary: catch up again
        }
        const int64_t atFrame = source.takenAtFrame();
        source.settle();
        time_->add(framesToMs(atFrame), framesToMs(skipped));
        playing = std::move(pending_);
        const int64_t ms = framesToMs(skipped);
        std::fprintf(stderr, "%s%s: reloaded; playing from row %d [%02d:%02d]\n", options_.messagePrefix.c_str(),
                     options_.songName.c_str(), static_cast<int>(row), static_cast<int>(ms / 60000),
                     static_cast<int>(ms / 1000 % 60));
    }

    const LiveOptions& options_;
    Streaming& streaming_;
    live::StopRequests stopRequests_ = {};
    live::EscapeKey escapeKey_ = {};
    bool stopping_ = false;
    int64_t lastTick_ = 0;
    SongTime* time_ = nullptr;
    std::unique_ptr<Engine> pending_ = {}; // the version being prepared or offered
};

} // namespace

int runLivePlayback(const uint8_t* image, size_t length, const LiveOptions& options) {
    SongImage song;
    LoadError error;
    if (!parseImage(image, length, song, &error)) {
        std::fprintf(stderr, "%ssong image: %s at byte %zu\n", options.messagePrefix.c_str(), error.message.c_str(),
                     error.offset);
        return 1;
    }
    return runLivePlayback(song, options);
}

int runLivePlayback(const SongImage& song, const LiveOptions& options) {
    // Sound device first, then the song, then its mix buffers.
    std::string reason;
    std::unique_ptr<SoundRing> ring = live::openRing(options.deviceName, &reason);
    if (!ring) {
        std::fprintf(stderr, "%sno sound device: %s\n", options.messagePrefix.c_str(), reason.c_str());
        return 1;
    }
    std::vector<float> scratch(2 * static_cast<size_t>(kScratchFrames), 0.0f);
    std::unique_ptr<Engine> engine = buildEngine(song, options);

    Streaming streaming;
    streaming.ring = ring.get();
    streaming.scratch = scratch.data();

    LivePlayer player(options, streaming);
    int64_t startFrames = 0;
    if (options.startRow > 0 && !player.skipBeforePlaying(*engine, options.startRow, &startFrames)) {
        player.escapeKey().release();
        return 0;
    }
    engine->setRenderThreads(feederThreads(options));
    HandOverSource source(engine.get());
    streaming.source = &source;
    if (!startStreaming(streaming)) {
        player.escapeKey().release();
        std::fprintf(stderr, "%sno sound device: cannot start the feeder thread\n", options.messagePrefix.c_str());
        return 1;
    }
    player.play(engine, source, startFrames);
    stopStreaming(streaming);
    player.escapeKey().release();

    const bool playFailed = feederEndedEarly(streaming);
    const std::string failure = playFailed ? live::ringFailure(*ring) : std::string();
    // Mix buffers, song, then the sound objects.
    engine->releaseMixBuffers();
    engine.reset();
    player.releasePending();
    scratch.clear();
    scratch.shrink_to_fit();
    ring.reset();
    if (playFailed) {
        std::fprintf(stderr, "\n%sno sound device: %s\n", options.messagePrefix.c_str(), failure.c_str());
        return 1;
    }
    return 0;
}

} // namespace velmora
