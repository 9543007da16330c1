#pragma once
// velmora stats: the levels of a rendered WAV file: peaks, clipped samples,
// RMS over time and silent stretches.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/wav_file.h"

namespace velmora::tool {

// Decibels relative to 32768, so -32768 reads 0 dBFS; silence reads -inf.
double levelDb(double amplitude);

struct ChannelLevels {
    int peak = 0; // largest magnitude, 0..32768
    int peakSample = 0; // the sample that reached it (its sign kept)
    int64_t clipped = 0; // samples at 32767 or -32768
    int64_t longestClipRun = 0; // most consecutive clipped samples
    double rms = 0.0; // over the whole file, in sample units
};

struct LevelWindow {
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    int32_t firstRow = -1; // when windows follow song rows
    int32_t lastRow = -1;
    double rms[2] = {0.0, 0.0};
    int peak = 0;
};

struct SilentStretch {
    int64_t startFrame = 0;
    int64_t endFrame = 0;
};

struct StatsOptions {
    double windowSeconds = 10.0;
    // When not empty: the first frame of each song row (and one past the
    // last row at the end); windows then hold rowsPerWindow rows each.
    std::vector<int64_t> rowStarts = {};
    int rowsPerWindow = 128;
    double silenceDb = -60.0;
    double silenceSeconds = 2.0;
};

struct LevelStats {
    std::vector<ChannelLevels> channels = {};
    std::vector<LevelWindow> windows = {};
    std::vector<SilentStretch> silences = {};
};

// Silence is judged on 50 ms blocks (power over all channels), so stretch
// ends fall on block edges.
LevelStats measureLevels(const WavData& wav, const StatsOptions& options);

// stats IN.wav [--window SECONDS] [--song SONG.bin [--rows N]]
int commandStats(const std::vector<std::string>& args);

} // namespace velmora::tool
