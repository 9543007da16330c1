#pragma once
// velmora stats: the levels of a rendered WAV file: peaks, clipped samples,
// DC offset, RMS over time, silent stretches, and loudness (integrated,
// range, true peak) as EBU R 128 measures it.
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
    double dc = 0.0; // mean sample over the whole file, as a fraction of 32768
};

struct LevelWindow {
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    int32_t firstRow = -1; // when windows follow song rows
    int32_t lastRow = -1;
    double rms[2] = {0.0, 0.0};
    double dc[2] = {0.0, 0.0}; // mean sample per channel, as a fraction of 32768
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

// Loudness per EBU R 128 (ITU-R BS.1770), measured by libebur128. Each
// channel is weighted as a front speaker, so a mono file counts as one.
struct Loudness {
    double integratedLufs = 0.0; // -inf when every block is gated out (silence)
    double rangeLu = 0.0;
    double truePeak = 0.0; // largest over the channels; 1.0 is full scale
    std::vector<double> channelTruePeaks = {};
};

// False, with the reason in `error`, when libebur128 refuses the format or
// fails while measuring.
bool measureLoudness(const WavData& wav, Loudness* loudness, std::string* error);

// Whether this build measures loudness (the Windows build has no libebur128).
#ifdef VELMORA_HAVE_EBUR128
constexpr bool kHaveLoudnessMeter = true;
#else
constexpr bool kHaveLoudnessMeter = false;
#endif

// stats IN.wav [--window SECONDS] [--song SONG.bin [--rows N]]
int commandStats(const std::vector<std::string>& args);

} // namespace velmora::tool
