// velmora stats: peaks, clipping, RMS over time and silent stretches of a WAV file.
#include "tools/velmora/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/render.h"
#include "tools/velmora/command_line.h"
#include "tools/velmora/song_file.h"
#include "tools/velmora/wav_input.h"

namespace velmora::tool {

double levelDb(double amplitude) {
    if (amplitude <= 0.0) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(amplitude / 32768.0);
}

namespace {

constexpr int64_t kSilenceBlockFrames = 2205; // 50 ms at 44100 Hz

LevelWindow measureWindow(const WavData& wav, int64_t a, int64_t b) {
    LevelWindow w;
    w.startFrame = a;
    w.endFrame = b;
    const int ch = wav.channels;
    double sum[2] = {0.0, 0.0};
    for (int64_t f = a; f < b; ++f)
        for (int c = 0; c < ch; ++c) {
            const int v = wav.samples[static_cast<size_t>(f * ch + c)];
            sum[c] += static_cast<double>(v) * v;
            w.peak = std::max(w.peak, std::abs(v));
        }
    for (int c = 0; c < ch; ++c) w.rms[c] = b > a ? std::sqrt(sum[c] / static_cast<double>(b - a)) : 0.0;
    return w;
}

std::string clockTime(int64_t frame, int rate) {
    const double s = static_cast<double>(frame) / rate;
    const int minutes = static_cast<int>(s / 60.0);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, s - 60.0 * minutes);
    return text;
}

std::string dbText(double amplitude) {
    if (amplitude <= 0.0) return "   -inf";
    char text[32];
    std::snprintf(text, sizeof text, "%7.1f", levelDb(amplitude));
    return text;
}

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
        for (int64_t f = 0; f < frames; ++f) {
            const int v = wav.samples[static_cast<size_t>(f * ch + c)];
            sum += static_cast<double>(v) * v;
            if (std::abs(v) > level.peak) {
                level.peak = std::abs(v);
                level.peakSample = v;
            }
            if (v == 32767 || v == -32768) {
                ++level.clipped;
                level.longestClipRun = std::max(level.longestClipRun, ++run);
            } else {
                run = 0;
            }
        }
        level.rms = frames > 0 ? std::sqrt(sum / static_cast<double>(frames)) : 0.0;
    }

    if (!options.rowStarts.empty()) {
        const int rows = static_cast<int>(options.rowStarts.size()) - 1;
        const int step = std::max(1, options.rowsPerWindow);
        for (int r = 0; r < rows; r += step) {
            const int last = std::min(rows, r + step) - 1;
            const int64_t a = std::min(frames, options.rowStarts[static_cast<size_t>(r)]);
            const int64_t b = std::min(frames, options.rowStarts[static_cast<size_t>(last + 1)]);
            LevelWindow w = measureWindow(wav, a, b);
            w.firstRow = r;
            w.lastRow = last;
            stats.windows.push_back(w);
        }
    } else if (wav.sampleRate > 0) {
        const int64_t step = std::max<int64_t>(1, std::llround(options.windowSeconds * wav.sampleRate));
        for (int64_t a = 0; a < frames; a += step)
            stats.windows.push_back(measureWindow(wav, a, std::min(frames, a + step)));
    }

    // Silent stretches: runs of quiet blocks longer than the limit.
    const double threshold = 32768.0 * std::pow(10.0, options.silenceDb / 20.0);
    const double minimumFrames = options.silenceSeconds * wav.sampleRate;
    int64_t runStart = -1;
    auto closeRun = [&](int64_t end) {
        if (runStart >= 0 && static_cast<double>(end - runStart) > minimumFrames)
            stats.silences.push_back(SilentStretch{runStart, end});
        runStart = -1;
    };
    for (int64_t a = 0; a < frames; a += kSilenceBlockFrames) {
        const int64_t b = std::min(frames, a + kSilenceBlockFrames);
        double sum = 0.0;
        for (int64_t i = a * ch; i < b * ch; ++i) {
            const double v = wav.samples[static_cast<size_t>(i)];
            sum += v * v;
        }
        const bool quiet = std::sqrt(sum / static_cast<double>((b - a) * ch)) < threshold;
        if (quiet && runStart < 0) runStart = a;
        if (!quiet) closeRun(a);
    }
    closeRun(frames);
    return stats;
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
    if (engineOptions.bankFile && !checkBankFile(engineOptions.bankFile->string(), command)) return 1;
    WavData wav;
    std::string error;
    if (!readWav(input, &wav, &error)) {
        std::fprintf(stderr, "velmora stats: %s\n", error.c_str());
        return 1;
    }
    if (!song.empty()) {
        LoadedSong loaded;
        if (!loadSongFile(song, engineOptions, &loaded, true, command)) return 1;
        options.rowStarts = songRowStarts(*loaded.engine);
    }
    const LevelStats stats = measureLevels(wav, options);
    const int rate = static_cast<int>(wav.sampleRate);

    std::printf("file:     %s\n", input.c_str());
    std::printf("format:   %d Hz, %d channel%s, 16 bits, %lld frames (%.3f s)\n", rate, wav.channels,
                wav.channels == 1 ? "" : "s", static_cast<long long>(wav.frames()),
                static_cast<double>(wav.frames()) / rate);
    std::printf("\nchannel  peak dBFS  peak sample  clipped  longest clip  RMS dBFS\n");
    for (size_t c = 0; c < stats.channels.size(); ++c) {
        const ChannelLevels& l = stats.channels[c];
        std::printf("%-7s  %s  %11d  %7lld  %12lld  %s\n", wav.channels == 1 ? "mono" : (c == 0 ? "left" : "right"),
                    dbText(l.peak).c_str(), l.peakSample, static_cast<long long>(l.clipped),
                    static_cast<long long>(l.longestClipRun), dbText(l.rms).c_str());
    }

    if (options.rowStarts.empty())
        std::printf("\nRMS per %g s window:\n", options.windowSeconds);
    else
        std::printf("\nRMS per %d rows:\n", options.rowsPerWindow);
    std::printf("%s%8s %8s  %s  %9s\n", options.rowStarts.empty() ? "" : "       rows  ", "start", "end",
                wav.channels == 1 ? "RMS dBFS" : "  RMS L  RMS R", "peak dBFS");
    for (const LevelWindow& w : stats.windows) {
        if (!options.rowStarts.empty()) std::printf("%5d-%-5d  ", w.firstRow, w.lastRow);
        std::printf("%8s %8s  ", clockTime(w.startFrame, rate).c_str(), clockTime(w.endFrame, rate).c_str());
        if (wav.channels == 1)
            std::printf(" %s", dbText(w.rms[0]).c_str());
        else
            std::printf("%s%s", dbText(w.rms[0]).c_str(), dbText(w.rms[1]).c_str());
        std::printf("    %7s\n", dbText(w.peak).c_str());
    }

    std::printf("\nsilent stretches (below %g dBFS for more than %g s): ", options.silenceDb, options.silenceSeconds);
    if (stats.silences.empty())
        std::printf("none\n");
    else
        std::printf("%zu\n", stats.silences.size());
    for (const SilentStretch& s : stats.silences)
        std::printf("  %8s - %8s  (%.2f s)\n", clockTime(s.startFrame, rate).c_str(),
                    clockTime(s.endFrame, rate).c_str(), static_cast<double>(s.endFrame - s.startFrame) / rate);
    return 0;
}

} // namespace velmora::tool
