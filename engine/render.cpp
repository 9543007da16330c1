/*
 * Drives the engine row by row for offline output: each row advances the engine, mixes one stereo
 * block of that row's length and converts it to 16-bit samples for a sink. renderSong and
 * renderPastEnd restart at row 0, while skipRows continues from where the engine stands. The
 * row-start and past-end helpers replay only the clock and master lanes on a copy, so they give
 * lengths without rendering.
 */
#include "engine/render.h"

#include <algorithm>
#include <vector>

namespace velmora {

void renderSong(Engine& engine, const BlockSink& sink) {
    // On x86-64 every float operation is SSE with round-to-nearest and no
    // reduced precision mode, so nothing needs setting up here.
    const size_t blockFrames = 2 * static_cast<size_t>(std::max(engine.clock().samplesPerRow, 0));
    // Room for twice the clock's starting row length in stereo, the most a validated song can
    // reach: a 5000-frame row gives 20000 floats, enough for a 10000-frame row.
    std::vector<float> floats(2 * std::max<size_t>(blockFrames, 1), 0.0f);
    std::vector<int16_t> pcm(floats.size(), 0);
    engine.setRowCounter(0);
    for (int32_t row = 0; row < engine.clock().rowCount; ++row) {
        // Advancing first latches this row's lanes, so samplesPerRow below is already this row's
        // length.
        engine.advanceRow();
        const int frames = engine.clock().samplesPerRow;
        // A valid song never grows a row past twice its starting length; a
        // song that does gets a larger buffer rather than an overrun.
        if (2 * static_cast<size_t>(frames) > floats.size()) {
            floats.resize(2 * static_cast<size_t>(frames));
            pcm.resize(floats.size());
        }
        engine.mixBlock(floats.data(), frames);
        // Two samples per frame, left and right interleaved.
        convertBlock(floats.data(), pcm.data(), frames * 2, engine.clock().masterVolume);
        if (sink && !sink(pcm.data(), frames)) return;
    }
}

int64_t skipRows(Engine& engine, int32_t rows, const SkipProgress& progress) {
    std::vector<float> floats;
    int64_t frames = 0;
    for (int32_t row = 0; row < rows; ++row) {
        engine.advanceRow();
        const int rowFrames = engine.clock().samplesPerRow;
        // The buffer only grows, so it ends as large as the longest row seen.
        if (2 * static_cast<size_t>(rowFrames) > floats.size()) floats.resize(2 * static_cast<size_t>(rowFrames) + 2);
        engine.mixBlock(floats.data(), rowFrames);
        // Counted before progress is asked, so a stop still includes the row just rendered.
        frames += rowFrames;
        if (progress && !progress(row + 1, rows)) break;
    }
    return frames;
}

void renderPastEnd(Engine& engine, const BlockSink& sink) {
    const size_t blockFrames = 2 * static_cast<size_t>(std::max(engine.clock().samplesPerRow, 0));
    std::vector<float> floats(2 * std::max<size_t>(blockFrames, 1), 0.0f);
    std::vector<int16_t> pcm(floats.size(), 0);
    engine.setRowCounter(0);
    for (;;) {
        engine.advanceRow();
        const int frames = engine.clock().samplesPerRow;
        if (frames <= 0) return; // a tempo no valid song holds
        if (2 * static_cast<size_t>(frames) > floats.size()) {
            floats.resize(2 * static_cast<size_t>(frames));
            pcm.resize(floats.size());
        }
        engine.mixBlock(floats.data(), frames);
        convertBlock(floats.data(), pcm.data(), frames * 2, engine.clock().masterVolume);
        if (!sink(pcm.data(), frames)) return;
    }
}

std::vector<int32_t> rowLengthsPastEnd(const Engine& engine, int64_t frames) {
    RowClock clock = engine.clock();
    const MasterLanes& lanes = engine.lanes();
    std::vector<int32_t> lengths;
    int64_t total = 0;
    // Rows before rowCount only latch their lanes to bring the clock to the song's end; lengths
    // are kept from there until their total reaches frames. With rowCount 4, a steady 5000-frame
    // row and frames 12000, rows 4 to 6 give three lengths totalling 15000; frames of 0 or less
    // give none.
    for (int32_t row = 0; total < frames || row < clock.rowCount; ++row) {
        if (row < lanes.masterRows) latchMasterLanes(clock, lanes, static_cast<size_t>(row));
        if (row < clock.rowCount) continue;
        if (clock.samplesPerRow <= 0) break;
        lengths.push_back(clock.samplesPerRow);
        total += clock.samplesPerRow;
    }
    return lengths;
}

namespace {

std::vector<int64_t> rowStartsFrom(RowClock clock, const MasterLanes& lanes) {
    std::vector<int64_t> starts;
    starts.reserve(static_cast<size_t>(std::max(clock.rowCount, 0)) + 1);
    int64_t total = 0;
    for (int32_t row = 0; row < clock.rowCount; ++row) {
        // The lane is latched before the start is recorded, so a lane change already sets this
        // row's length; rows of 100 and 120 frames give starts {0, 100, 220}.
        if (row < lanes.masterRows) latchMasterLanes(clock, lanes, static_cast<size_t>(row));
        starts.push_back(total);
        total += clock.samplesPerRow;
    }
    starts.push_back(total);
    return starts;
}

} // namespace

std::vector<int64_t> songRowStarts(const Engine& engine) { return rowStartsFrom(engine.clock(), engine.lanes()); }

std::vector<int64_t> songRowStarts(const SongImage& song) {
    // The clock as Engine::load sets it up.
    RowClock clock;
    clock.bpm = song.bpm;
    clock.rowsPerBeat = song.rowsPerBeat;
    clock.samplesPerRow = samplesPerRowFor(clock.bpm, clock.rowsPerBeat);
    clock.rowCount = song.rowCount;
    return rowStartsFrom(clock, song.lanes);
}

int64_t songFrameCount(const Engine& engine) { return songRowStarts(engine).back(); }

} // namespace velmora
