// velmora: render, inspect and play song images.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "format/device_kinds.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "player/wav_writer.h"
#include "tools/velmora/song_file.h"
#include "tools/velmora/picture.h"
#include "tools/velmora/song_text_commands.h"
#include "tools/velmora/stats.h"

namespace {

const char* kUsage =
    "usage: velmora COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  render SONG.bin [-o OUT.wav] [--bank FILE] [--threads N]  render a song image to a WAV file\n"
    "  info SONG.bin                                 show tempo, length, devices and routes\n"
    "  play SONG.bin [--device NAME] [--bank FILE]  play a song image live (Escape stops)\n"
    "  build SONG.txt [-o SONG.bin]                  compile a song file into a song image\n"
    "  dump SONG.bin [-o SONG.txt]                   write a song image as a song file\n"
    "  picture IN.wav [-o OUT.png] [--width W --height H]  draw waveform and spectrogram as a PNG\n"
    "  stats IN.wav [--window S] [--song SONG.bin [--rows N]]  peaks, clipping, RMS over time, silences\n"
    "\n"
    "An output given as - is standard output.\n"
    "\n"
    "options:\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

using velmora::tool::LoadedSong;
using velmora::tool::loadSongFile;

std::string defaultWavName(const std::string& songPath) {
    std::string base = songPath;
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return base + ".wav";
}

int commandRender(const std::vector<std::string>& args) {
    std::string input, output;
    velmora::EngineOptions options;
    int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, velmora::kMaxRenderThreads));
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i] == "--bank" && i + 1 < args.size()) {
            options.bankFile = args[++i];
        } else if (args[i] == "--threads" && i + 1 < args.size()) {
            // The output is the same for every count; 1 renders on this thread alone.
            const std::string& count = args[++i];
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(count.c_str(), &end, 10);
            if (count.empty() || *end != '\0' || errno != 0 || value < 1 ||
                value > static_cast<long>(velmora::kMaxRenderThreads)) {
                std::fprintf(stderr, "velmora render: --threads expects a number from 1 to %u, not '%s'\n",
                             velmora::kMaxRenderThreads, count.c_str());
                return 2;
            }
            threads = static_cast<int>(value);
        } else if (!args[i].empty() && args[i][0] == '-') {
            std::fprintf(stderr, "velmora render: unknown option %s\n", args[i].c_str());
            return 2;
        } else if (input.empty()) {
            input = args[i];
        } else {
            std::fprintf(stderr, "velmora render: more than one song given\n");
            return 2;
        }
    }
    if (input.empty()) {
        std::fprintf(stderr, "velmora render: no song image given\n%s", kUsage);
        return 2;
    }
    if (output.empty()) output = defaultWavName(input);
    LoadedSong song;
    if (!loadSongFile(input, options, &song)) return 1;
    song.engine->allocateMixBuffers();
    song.engine->setRenderThreads(threads);
    // The bar goes to the terminal only, never into the output (-o -).
    bool barShown = false;
    velmora::CharWriter progress;
    if (::isatty(2)) progress = [&barShown](char c) {
        barShown = true;
        std::fputc(c, stderr);
    };
    const velmora::WavResult result = velmora::renderToWav(*song.engine, output, progress);
    if (barShown) std::fputc('\n', stderr);
    if (!result.ok) {
        std::fprintf(stderr, "velmora render: %s\n", result.error.c_str());
        return 1;
    }
    return 0;
}

int commandInfo(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "velmora info: expects one song image\n");
        return 2;
    }
    LoadedSong song;
    if (!loadSongFile(args[0], velmora::EngineOptions{}, &song)) return 1;
    const velmora::Engine& engine = *song.engine;
    const int64_t frames = velmora::songFrameCount(engine);
    std::printf("song:          %s (%zu bytes)\n", args[0].c_str(), song.image.size());
    std::printf("tempo:         %u bpm, %u rows per beat\n", engine.clock().bpm, engine.clock().rowsPerBeat);
    std::printf("rows:          %d (master lanes: %d rows)\n", engine.clock().rowCount, engine.lanes().masterRows);
    std::printf("duration:      %.3f s (%lld frames)\n", static_cast<double>(frames) / 44100.0,
                static_cast<long long>(frames));
    std::printf("devices:       %d\n", engine.graph().deviceCount);
    for (int i = 0; i < engine.graph().deviceCount; ++i) {
        const uint8_t k = engine.graph().kinds[static_cast<size_t>(i)];
        const velmora::KindInfo shape = velmora::kindInfo(k);
        const char* name = (k == 0 || shape.constructed) ? shape.name : "(unknown kind)";
        if (k == 0) {
            std::printf("  %3d  kind %2u  %-18s\n", i, k, name);
        } else {
            std::printf("  %3d  kind %2u  %-18s rows %d..%d\n", i, k, name,
                        engine.graph().firstRow[static_cast<size_t>(i)], engine.graph().lastRow[static_cast<size_t>(i)]);
        }
    }
    std::printf("render order: ");
    for (uint8_t d : engine.graph().renderOrder) std::printf(" %u", d);
    std::printf("\nroutes:        %zu\n", engine.graph().routes.size());
    for (const velmora::Route& r : engine.graph().routes)
        std::printf("  %3u -> %3u  gain %3u (%.3f)\n", r.source, r.destination, r.gain, r.gain / 255.0);
    return 0;
}

} // namespace

// Live playback, in play.cpp.
int commandPlay(const std::vector<std::string>& args);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("velmora %s\n", VELMORA_VERSION);
        return 0;
    }
    if (command == "render") return commandRender(args);
    if (command == "info") return commandInfo(args);
    if (command == "play") return commandPlay(args);
    if (command == "build") return velmora::tool::commandBuild(args);
    if (command == "dump") return velmora::tool::commandDump(args);
    if (command == "picture") return velmora::tool::commandPicture(args);
    if (command == "stats") return velmora::tool::commandStats(args);
    std::fprintf(stderr, "velmora: unknown command '%s'\n%s", command.c_str(), kUsage);
    return 2;
}
