#pragma once
// Effect tests (bodies come from test_support.h's columnMajor): a
// synthesized stereo signal, block-wise rendering with row advances, and a
// small image that feeds an effect from a drum hit.
#include <cstdint>
#include <vector>

#include "format/device_kinds.h"
#include "synth/device.h"
#include "synth/shared_tables.h"
#include "tests/support/test_support.h"
#include "tools/songbuilder/song_builder.h"

namespace velmora::test {

// Interleaved stereo test signal: noise on a slow triangle (different per
// side), peaking at about +-1.5 so clipping and compression act. Integer
// arithmetic and one fixed generator only, so it is the same everywhere.
inline std::vector<float> testSignal(int frames) {
    RandomGenerator random;
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        for (int side = 0; side < 2; ++side) {
            const int period = side == 0 ? 400 : 270;
            const int phase = i % period;
            const double triangle =
                static_cast<double>(phase < period / 2 ? phase : period - phase) / (period / 2.0) * 2.0 - 1.0;
            const double noise = static_cast<double>(random.unit()) - 0.5;
            out[2 * static_cast<size_t>(i) + static_cast<size_t>(side)] = static_cast<float>(triangle + noise);
        }
    }
    return out;
}

// Renders `input` through `device` in blocks of the given sizes (cycled);
// the first `rowsToTake` blocks are each preceded by an onRow. Returns the
// processed copy.
inline std::vector<float> renderInBlocks(Device& device, std::vector<float> input, const std::vector<int>& blockSizes,
                                         int rowsToTake) {
    const int frames = static_cast<int>(input.size() / 2);
    int done = 0;
    for (size_t b = 0; done < frames; ++b) {
        if (static_cast<int>(b) < rowsToTake) device.onRow();
        int block = blockSizes[b % blockSizes.size()];
        if (block > frames - done) block = frames - done;
        device.render(input.data() + 2 * static_cast<size_t>(done), block, 1.0f);
        done += block;
    }
    return input;
}

// A drum generator that hits its tone and noise layers on its first row.
inline builder::DevicePlan drumHitSource() {
    builder::DevicePlan drum;
    drum.kind = kind::DrumGenerator;
    drum.firstRow = 0;
    drum.lastRow = 1000;
    drum.rows = {{40, 20, 30, 0, 60, 128, 0, 0, 1, 0, 1, 0, 20, 0, 255, 0, 128}};
    return drum;
}

// Drum (device 1) -> effect (device 2) -> master bus, `rowCount` rows.
inline builder::SongPlan drumThrough(const builder::DevicePlan& effect, int32_t rowCount) {
    builder::SongPlan song;
    song.bpm = 142;
    song.rowsPerBeat = 4;
    song.rowCount = rowCount;
    song.devices = {drumHitSource(), effect};
    song.routes = {{1, 2, 255}, {2, 0, 255}};
    return song;
}

} // namespace velmora::test
