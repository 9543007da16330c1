// velmora stats: peaks, clipping, DC offset, RMS over time, silent stretches
// and loudness of a WAV file.
#include "tools/velmora/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#ifdef VELMORA_HAVE_EBUR128
#include <ebur128.h>
#endif

#include "engine/render.h"
#include "tools/velmora/command_line.h"
#include "tools/velmora/song_file.h"
#include "tools/velmora/wav_input.h"

namespace velmora::tool {

// Full scale is 32768, so an amplitude of 16384 gives about -6.0 dB and 32768 gives 0 dB; zero or
// a negative input gives -inf without calling log10.
double levelDb(double amplitude) {
    if (amplitude <= 0.0) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(amplitude / 32768.0);
}

namespace {

// The block is a fixed frame count, so at other rates it is not 50 ms: at 48000 Hz it is about 46
// ms.
constexpr int64_t kSilenceBlockFrames = 2205; // 50 ms at 44100 Hz

// The mean of `count` samples that add up to `total`, as a fraction of full
// scale. The sum is kept in integers, so a constant signal reads exactly.
double dcOffset(int64_t total, int64_t count) {
    // For 100 samples adding up to -300 this gives -3 / 32768, about -0.000092; with no samples it
    // gives 0.
    return count > 0 ? static_cast<double>(total) / static_cast<double>(count) / 32768.0 : 0.0;
}

// Measures frames [a, b) of the interleaved samples. sum and total have two slots because readWav
// admits only one or two channels. The peak is taken over every channel together, and an empty
// window (a == b) reads rms 0 and dc 0.
LevelWindow measureWindow(const WavData& wav, int64_t a, int64_t b) {
    LevelWindow w;
    w.startFrame = a;
    w.endFrame = b;
    const int ch = wav.channels;
    double sum[2] = {0.0, 0.0};
    int64_t total[2] = {0, 0};
    for (int64_t f = a; f < b; ++f)
        for (int c = 0; c < ch; ++c) {
            const int v = wav.samples[static_cast<size_t>(f * ch + c)];
            sum[c] += static_cast<double>(v) * v;
            total[c] += v;
            w.peak = std::max(w.peak, std::abs(v));
        }
    for (int c = 0; c < ch; ++c) {
        w.rms[c] = b > a ? std::sqrt(sum[c] / static_cast<double>(b - a)) : 0.0;
        w.dc[c] = dcOffset(total[c], b - a);
    }
    return w;
}

// Minutes, then seconds with one decimal, zero-padded to width 4: frame 3969000 at 44100 Hz is 90
// s and prints "1:30.0".
std::string clockTime(int64_t frame, int rate) {
    const double s = static_cast<double>(frame) / rate;
    const int minutes = static_cast<int>(s / 60.0);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, s - 60.0 * minutes);
    return text;
}

// Seven characters wide so the table columns line up; silence is padded to the same width.
std::string dbText(double amplitude) {
    if (amplitude <= 0.0) return "   -inf";
    char text[32];
    std::snprintf(text, sizeof text, "%7.1f", levelDb(amplitude));
    return text;
}

// Decibels to one decimal; "-inf" for the level of silence.
std::string decibelText(double db) {
    if (std::isinf(db) && db < 0.0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

// A linear level where 1.0 is full scale (true peak), in decibels.
std::string fullScaleDbText(double level) {
    // The reference here is 1.0, not 32768, because libebur128 reports true peak as a linear
    // fraction of full scale.
    return decibelText(level > 0.0 ? 20.0 * std::log10(level) : -std::numeric_limits<double>::infinity());
}

#ifdef VELMORA_HAVE_EBUR128
// Names the libebur128 error codes measureLoudness may meet; any other code is shown by its
// number.
std::string meterErrorText(int code) {
    switch (code) {
    case EBUR128_ERROR_NOMEM: return "out of memory";
    case EBUR128_ERROR_INVALID_MODE: return "mode not set";
    case EBUR128_ERROR_INVALID_CHANNEL_INDEX: return "no such channel";
    default: return "error " + std::to_string(code);
    }
}

// ebur128_destroy takes the address of the pointer, so unique_ptr needs this wrapper; it frees the
// meter on every return from measureLoudness.
struct MeterDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
#endif

} // namespace

LevelStats measureLevels(const WavData& wav, const StatsOptions& options) {
    LevelStats stats;
    const int ch = wav.channels;
    const int64_t frames = wav.frames();
    stats.channels.resize(static_cast<size_t>(ch));
    for (int c = 0; c < ch; ++c) {
        ChannelLevels& level = stats.channels[static_cast<size_t>(c)];
        double sum = 0.0;
        int64_t run = 0;
        int64_t total = 0;
        for (int64_t f = 0; f < frames; ++f) {
            const int v = wav.samples[static_cast<size_t>(f * ch + c)];
            sum += static_cast<double>(v) * v;
            total += v;
            // Only a strictly larger magnitude replaces the peak, so for 100 followed by -100,
            // peakSample stays 100.
            if (std::abs(v) > level.peak) {
                level.peak = std::abs(v);
                level.peakSample = v;
            }
            // Both rails count as clipped; run counts consecutive clipped samples of this channel
            // only and resets on any other value.
            if (v == 32767 || v == -32768) {
                ++level.clipped;
                level.longestClipRun = std::max(level.longestClipRun, ++run);
            } else {
                run = 0;
            }
        }
        level.rms = frames > 0 ? std::sqrt(sum / static_cast<double>(frames)) : 0.0;
        level.dc = dcOffset(total, frames);
    }

    if (!options.rowStarts.empty()) {
        // rowStarts ends with the frame one past the last row, so it holds one entry more than
        // there are rows.
        const int rows = static_cast<int>(options.rowStarts.size()) - 1;
        const int step = std::max(1, options.rowsPerWindow);
        for (int r = 0; r < rows; r += step) {
            // Each window covers step rows, and the last one may cover fewer: 300 rows with step
            // 128 give rows 0-127, 128-255 and 256-299.
            const int last = std::min(rows, r + step) - 1;
            // Row frames past the end of the WAV are clamped to its length, so windows beyond a
            // shorter file come out empty, with rms 0.
            const int64_t a = std::min(frames, options.rowStarts[static_cast<size_t>(r)]);
            const int64_t b = std::min(frames, options.rowStarts[static_cast<size_t>(last + 1)]);
            LevelWindow w = measureWindow(wav, a, b);
            w.firstRow = r;
            w.lastRow = last;
            stats.windows.push_back(w);
        }
    } else if (wav.sampleRate > 0) {
        // The window length is rounded to whole frames and is at least 1: 10 s at 44100 Hz is
        // 441000 frames, and the last window holds whatever remains.
        const int64_t step = std::max<int64_t>(1, std::llround(options.windowSeconds * wav.sampleRate));
        for (int64_t a = 0; a < frames; a += step)
            stats.windows.push_back(measureWindow(wav, a, std::min(frames, a + step)));
    }

    // Silent stretches: runs of quiet blocks longer than the limit.
    const double threshold = 32768.0 * std::pow(10.0, options.silenceDb / 20.0);
    // The threshold is an RMS in sample units, so -60 dB gives 32.768. A stretch must be strictly
    // longer than minimumFrames: at 44100 Hz and 2 s that is 88200 frames, so 40 full blocks
    // (exactly 88200) are not enough and 41 are.
    const double minimumFrames = options.silenceSeconds * wav.sampleRate;
    int64_t runStart = -1;
    // Records the open run, if any, as ending at end, then clears it; it is called at each loud
    // block and once at the end of the file.
    auto closeRun = [&](int64_t end) {
        if (runStart >= 0 && static_cast<double>(end - runStart) > minimumFrames)
            stats.silences.push_back(SilentStretch{runStart, end});
        runStart = -1;
    };
    for (int64_t a = 0; a < frames; a += kSilenceBlockFrames) {
        const int64_t b = std::min(frames, a + kSilenceBlockFrames);
        double sum = 0.0;
        // The block's frames are the interleaved samples from a*ch to b*ch, so one sum covers
        // every channel.
        for (int64_t i = a * ch; i < b * ch; ++i) {
            const double v = wav.samples[static_cast<size_t>(i)];
            sum += v * v;
        }
        // The divisor is never zero, because a < frames makes b - a at least 1.
        const bool quiet = std::sqrt(sum / static_cast<double>((b - a) * ch)) < threshold;
        if (quiet && runStart < 0) runStart = a;
        if (!quiet) closeRun(a);
    }
    // A run still open at the end ends at frames, so trailing silence is reported too.
    closeRun(frames);
    return stats;
}

bool measureLoudness(const WavData& wav, Loudness* loudness, std::string* error) {
#ifdef VELMORA_HAVE_EBUR128
    *loudness = Loudness{};
    // All three modes are requested here because libebur128 refuses each later query whose mode
    // was not set.
    const std::unique_ptr<ebur128_state, MeterDeleter> meter(
        ebur128_init(wav.channels, wav.sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK));
    if (!meter) {
        *error = "libebur128 cannot measure " + std::to_string(wav.channels) + " channel(s) at " +
                 std::to_string(wav.sampleRate) + " Hz";
        return false;
    }
    auto failed = [&](const char* step, int code) {
        *error = std::string("libebur128 failed ") + step + ": " + meterErrorText(code);
        return false;
    };
    const auto frames = static_cast<size_t>(wav.frames());
    // An empty file adds no frames; the three queries still run on the empty meter.
    if (frames > 0) {
        const int code = ebur128_add_frames_short(meter.get(), wav.samples.data(), frames);
        if (code != EBUR128_SUCCESS) return failed("reading the samples", code);
    }
    int code = ebur128_loudness_global(meter.get(), &loudness->integratedLufs);
    if (code != EBUR128_SUCCESS) return failed("measuring integrated loudness", code);
    code = ebur128_loudness_range(meter.get(), &loudness->rangeLu);
    if (code != EBUR128_SUCCESS) return failed("measuring loudness range", code);
    // Each channel's true peak is linear, with 1.0 at full scale; truePeak keeps the largest,
    // starting from the 0.0 left by the reset.
    loudness->channelTruePeaks.assign(wav.channels, 0.0);
    for (unsigned c = 0; c < wav.channels; ++c) {
        code = ebur128_true_peak(meter.get(), c, &loudness->channelTruePeaks[c]);
        if (code != EBUR128_SUCCESS) return failed("measuring true peak", code);
        loudness->truePeak = std::max(loudness->truePeak, loudness->channelTruePeaks[c]);
    }
    return true;
#else
    // The Windows build has no libebur128.
    *loudness = Loudness{};
    (void)wav;
    *error = "this build of velmora has no loudness meter (libebur128)";
    return false;
#endif
}

int commandStats(const std::vector<std::string>& args) {
    std::string input, song;
    StatsOptions options;
    EngineOptions engineOptions;
    const char* const command = "stats";
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--window") {
            if (!optionValue(args, i, command, "a number of seconds", &value)) return 2;
            char* end = nullptr;
            options.windowSeconds = std::strtod(value.c_str(), &end);
            // The whole value must parse as a number, with end on the terminating NUL, and lie
            // between 0.1 and 3600 s; the negated comparison also rejects NaN.
            if (end == value.c_str() || *end != '\0' ||
                !(options.windowSeconds >= 0.1 && options.windowSeconds <= 3600.0)) {
                std::fprintf(stderr, "velmora stats: --window expects seconds from 0.1 to 3600\n");
                return 2;
            }
        } else if (args[i] == "--song") {
            if (!optionValue(args, i, command, "a song image", &song)) return 2;
        } else if (args[i] == "--rows") {
            if (!optionValue(args, i, command, "a number of rows", &value)) return 2;
            char* end = nullptr;
            const long rows = std::strtol(value.c_str(), &end, 10);
            // Bounding rows to 1..1000000 keeps the cast to int below in range.
            if (end == value.c_str() || *end != '\0' || rows < 1 || rows > 1000000) {
                std::fprintf(stderr, "velmora stats: --rows expects a positive number of rows\n");
                return 2;
            }
            options.rowsPerWindow = static_cast<int>(rows);
        } else if (args[i] == "--bank") {
            if (!optionValue(args, i, command, "a file name", &value)) return 2;
            engineOptions.bankFile = value;
        } else if (isOption(args[i])) {
            return unknownOption(command, args[i]);
        } else if (input.empty()) {
            input = args[i];
        } else {
            return usageError(command, "more than one WAV file given");
        }
    }
    if (input.empty()) return usageError(command, "no WAV file given");
    // The bank file is checked before the WAV is read, so a bad --bank exits with 1 before any
    // other file is opened.
    if (engineOptions.bankFile && !checkBankFile(engineOptions.bankFile->string(), command)) return 1;
    WavData wav;
    std::string error;
    if (!readWav(input, &wav, &error)) {
        std::fprintf(stderr, "velmora stats: %s\n", error.c_str());
        return 1;
    }
    // --rows only has an effect here: without --song, rowStarts stays empty and the windows follow
    // --window.
    if (!song.empty()) {
        LoadedSong loaded;
        // The engine is built (true) because songRowStarts reads each row's first frame from it.
        if (!loadSongFile(song, engineOptions, &loaded, true, command)) return 1;
        options.rowStarts = songRowStarts(*loaded.engine);
    }
    const LevelStats stats = measureLevels(wav, options);
    Loudness loudness;
    const bool loudnessMeasured = measureLoudness(wav, &loudness, &error);
    // Without libebur128, measureLoudness always fails; that is not fatal, and the report says
    // loudness was not measured.
    if (!loudnessMeasured && kHaveLoudnessMeter) {
        std::fprintf(stderr, "velmora stats: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    // The cast keeps the value because takesFormat caps the rate at the int maximum.
    const int rate = static_cast<int>(wav.sampleRate);

    std::printf("file:     %s\n", input.c_str());
    std::printf("format:   %d Hz, %d channel%s, 16 bits, %lld frames (%.3f s)\n", rate, wav.channels,
                wav.channels == 1 ? "" : "s", static_cast<long long>(wav.frames()),
                static_cast<double>(wav.frames()) / rate);
    // With two channels, channel 0 is named left and channel 1 right.
    auto channelName = [&](size_t c) { return wav.channels == 1 ? "mono" : (c == 0 ? "left" : "right"); };
    std::printf("\nchannel  peak dBFS  peak sample  clipped  longest clip  RMS dBFS  DC offset\n");
    for (size_t c = 0; c < stats.channels.size(); ++c) {
        const ChannelLevels& l = stats.channels[c];
        std::printf("%-7s  %s  %11d  %7lld  %12lld  %s   %+9.6f\n", channelName(c), dbText(l.peak).c_str(),
                    l.peakSample, static_cast<long long>(l.clipped), static_cast<long long>(l.longestClipRun),
                    dbText(l.rms).c_str(), l.dc);
    }

    std::printf("\nloudness (EBU R 128):%s\n", loudnessMeasured ? "" : " not measured, this build has no libebur128");
    if (loudnessMeasured) {
        std::printf("  integrated  %6s LUFS\n", decibelText(loudness.integratedLufs).c_str());
        std::printf("  range       %6s LU\n", decibelText(loudness.rangeLu).c_str());
        std::printf("  true peak   %6s dBTP", fullScaleDbText(loudness.truePeak).c_str());
        // For stereo, the per-channel true peaks follow in parentheses, and the closing
        // parenthesis ends the line.
        if (wav.channels > 1)
            for (size_t c = 0; c < loudness.channelTruePeaks.size(); ++c)
                std::printf("%s%s %s", c == 0 ? " (" : ", ", channelName(c),
                            fullScaleDbText(loudness.channelTruePeaks[c]).c_str());
        std::printf("%s\n", wav.channels > 1 ? ")" : "");
    }

    if (options.rowStarts.empty())
        std::printf("\nRMS, peak and DC offset per %g s window:\n", options.windowSeconds);
    else
        std::printf("\nRMS, peak and DC offset per %d rows:\n", options.rowsPerWindow);
    // The header follows the row layout below: an extra rows column when windows follow the song,
    // and one or two RMS and DC columns by channel count.
    std::printf("%s%8s %8s  %s  %9s  %s\n", options.rowStarts.empty() ? "" : "       rows  ", "start", "end",
                wav.channels == 1 ? "RMS dBFS" : "  RMS L  RMS R", "peak dBFS",
                wav.channels == 1 ? "DC offset" : "     DC L      DC R");
    for (const LevelWindow& w : stats.windows) {
        if (!options.rowStarts.empty()) std::printf("%5d-%-5d  ", w.firstRow, w.lastRow);
        std::printf("%8s %8s  ", clockTime(w.startFrame, rate).c_str(), clockTime(w.endFrame, rate).c_str());
        if (wav.channels == 1)
            std::printf(" %s", dbText(w.rms[0]).c_str());
        else
            std::printf("%s%s", dbText(w.rms[0]).c_str(), dbText(w.rms[1]).c_str());
        std::printf("    %7s", dbText(w.peak).c_str());
        for (int c = 0; c < wav.channels; ++c) std::printf(" %s%+9.6f", c == 0 ? " " : "", w.dc[c]);
        std::printf("\n");
    }

    std::printf("\nsilent stretches (below %g dBFS for more than %g s): ", options.silenceDb, options.silenceSeconds);
    if (stats.silences.empty())
        std::printf("none\n");
    else
        std::printf("%zu\n", stats.silences.size());
    // Each stretch is printed with its block-aligned start and end and its length in seconds.
    for (const SilentStretch& s : stats.silences)
        std::printf("  %8s - %8s  (%.2f s)\n", clockTime(s.startFrame, rate).c_str(),
                    clockTime(s.endFrame, rate).c_str(), static_cast<double>(s.endFrame - s.startFrame) / rate);
    return 0;
}

} // namespace velmora::tool
