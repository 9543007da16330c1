// velmora: render, inspect and play song images.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/device_kinds.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "tools/velmora/command_line.h"
#include "tools/velmora/song_file.h"
#include "tools/velmora/picture.h"
#include "tools/velmora/song_text_commands.h"
#include "tools/velmora/stats.h"

namespace {

using velmora::tool::LoadedSong;

// "unison synth" for UnisonSynth: the kind's name in words.
std::string kindWords(const velmora::KindInfo& shape) {
    // ThreeBandEq gets a fixed phrase; every other kind's name goes through the split below.
    if (shape.kind == velmora::kind::ThreeBandEq) return "three-band EQ";
    std::string words;
    // Each ASCII capital becomes lower case, with a space before it unless it starts the words:
    // UnisonSynth gives unison synth.
    for (const char* c = shape.name; *c != '\0'; ++c) {
        const bool upper = *c >= 'A' && *c <= 'Z';
        if (upper && !words.empty()) words += ' ';
        words += upper ? static_cast<char>(*c - 'A' + 'a') : *c;
    }
    return words;
}

// "1 drum generator, 19 stereo filters, 17 unison synths": devices per kind,
// in kind order.
std::string kindSummary(const velmora::DeviceGraph& graph) {
    std::string summary;
    int unknown = 0;
    // Device 0 is left out of every count, and a device whose kind is not constructed counts as
    // unknown.
    for (int i = 1; i < graph.deviceCount; ++i)
        if (!velmora::kindInfo(graph.kinds[static_cast<size_t>(i)]).constructed) ++unknown;
    const velmora::KindInfo* const* kinds = velmora::constructedKinds();
    // The loop runs one step past the constructed kinds, and that extra step reports the unknown
    // devices last.
    for (int k = 0; k <= velmora::kConstructedKindCount; ++k) {
        const bool last = k == velmora::kConstructedKindCount;
        // Counting starts at kinds[1], so device 0 is never counted under its kind.
        const int count =
            last ? unknown : static_cast<int>(std::count(graph.kinds.begin() + 1, graph.kinds.end(), kinds[k]->kind));
        if (count == 0) continue;
        std::string words = last ? "unknown device" : kindWords(*kinds[k]);
        // A count other than 1 adds s, or es after a final s: 19 stereo filter becomes 19 stereo
        // filters.
        if (count != 1) words += words.back() == 's' ? "es" : "s";
        summary += (summary.empty() ? "" : ", ") + std::to_string(count) + " " + words;
    }
    return summary.empty() ? "none" : summary;
}

// Takes exactly one song and no options, since main has already answered --help. Usage errors
// return 2, a song that does not load returns 1, and 0 follows the printed report.
int commandInfo(const std::vector<std::string>& args) {
    const char* const command = "info";
    std::string input;
    for (const std::string& arg : args) {
        if (velmora::tool::isOption(arg)) return velmora::tool::unknownOption(command, arg);
        if (!input.empty()) return velmora::tool::usageError(command, "more than one song given");
        input = arg;
    }
    if (input.empty()) return velmora::tool::usageError(command, "no song given");
    LoadedSong song;
    if (!velmora::tool::loadSong(input, velmora::EngineOptions{}, &song, true, command)) return 1;
    const velmora::Engine& engine = *song.engine;
    const velmora::DeviceGraph& graph = engine.graph();
    // Seconds come from frames at a fixed 44100 per second, so 88200 frames print as 2.000 s.
    const int64_t frames = velmora::songFrameCount(engine);
    std::printf("song:          %s (%zu bytes of image)\n", input.c_str(), song.image.size());
    std::printf("tempo:         %u bpm, %u rows per beat\n", engine.clock().bpm, engine.clock().rowsPerBeat);
    std::printf("rows:          %d (master lanes: %d rows)\n", engine.clock().rowCount, engine.lanes().masterRows);
    std::printf("duration:      %.3f s (%lld frames)\n", static_cast<double>(frames) / 44100.0,
                static_cast<long long>(frames));
    std::printf("devices:       %d and the master bus (%d in all)\n", graph.deviceCount - 1, graph.deviceCount);
    std::printf("by kind:       %s\n", kindSummary(graph).c_str());
    const velmora::tool::SampleDecoding decoding = velmora::tool::sampleDecoding(engine);
    if (decoding.samples == 0) {
        std::printf("samples:       none\n");
    } else if (decoding.undecoded == 0) {
        std::printf("samples:       %d GSM 06.10, decoded by %s\n", decoding.samples, decoding.decoders.c_str());
    } else {
        std::printf("samples:       %d GSM 06.10, %d without a decoder (silent)%s%s\n", decoding.samples,
                    decoding.undecoded, decoding.decoders.empty() ? "" : ", the others decoded by ",
                    decoding.decoders.c_str());
    }
    // Lists every device, index 0 included: kind 0 prints no rows, gated kinds print their
    // firstRow..lastRow, and all others print rows always.
    for (int i = 0; i < graph.deviceCount; ++i) {
        const uint8_t k = graph.kinds[static_cast<size_t>(i)];
        const velmora::KindInfo& shape = velmora::kindInfo(k);
        // Kind 0 and constructed kinds keep their own name; any other kind number prints as
        // (unknown kind).
        const char* name = (k == 0 || shape.constructed) ? shape.name : "(unknown kind)";
        if (k == 0) {
            std::printf("  %3d  kind %2u  %-18s\n", i, k, name);
        } else if (shape.renderClass == velmora::RenderClass::Gated) {
            std::printf("  %3d  kind %2u  %-18s rows %d..%d\n", i, k, name, graph.firstRow[static_cast<size_t>(i)],
                        graph.lastRow[static_cast<size_t>(i)]);
        } else {
            // Renders in every block, or whenever fed: its row range plays no part.
            std::printf("  %3d  kind %2u  %-18s rows always\n", i, k, name);
        }
    }
    std::printf("render order: ");
    for (uint8_t d : graph.renderOrder) std::printf(" %u", d);
    std::printf("\nroutes:        %zu\n", graph.routes.size());
    // Gains run 0..255 and also print as a fraction of 255, so gain 128 shows 0.502.
    for (const velmora::Route& r : graph.routes)
        std::printf("  %3u -> %3u  gain %3u (%.3f)\n", r.source, r.destination, r.gain, r.gain / 255.0);
    return 0;
}

} // namespace

// Rendering to WAV files, in render.cpp.
int commandRender(const std::vector<std::string>& args);
// Live playback, in play.cpp.
int commandPlay(const std::vector<std::string>& args);

// Checks run in this order: no command, the help forms, --version, then the command name is looked
// up before its arguments are searched for --help, and only then is the command run.
int main(int argc, char** argv) {
    using velmora::tool::CommandHelp;
    using velmora::tool::findCommandHelp;
    // Without a command, the usage goes to standard error with exit status 2.
    if (argc < 2) {
        velmora::tool::printUsage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    // On its own it prints the usage; with one known command it prints that command's help; an
    // unknown name is reported before an extra argument is, and both give status 2.
    if (command == "--help" || command == "-h" || command == "help") {
        if (args.empty()) {
            velmora::tool::printUsage(stdout);
            return 0;
        }
        const CommandHelp* help = findCommandHelp(args[0]);
        if (help == nullptr) {
            std::fprintf(stderr, "velmora help: no command '%s' (see velmora --help)\n", args[0].c_str());
            return 2;
        }
        if (args.size() > 1) {
            std::fprintf(stderr, "velmora help: one command at a time (see velmora --help)\n");
            return 2;
        }
        velmora::tool::printCommandHelp(*help, stdout);
        return 0;
    }
    // VELMORA_VERSION is a macro that must be defined when this file is compiled.
    if (command == "--version") {
        std::printf("velmora %s\n", VELMORA_VERSION);
        return 0;
    }
    // A name with no help entry is not a command, even if it matches one of the branches below.
    const CommandHelp* help = findCommandHelp(command);
    if (help == nullptr) {
        std::fprintf(stderr, "velmora: unknown command '%s'\n\n", command.c_str());
        velmora::tool::printUsage(stderr);
        return 2;
    }
    // --help among a command's arguments wins over everything else there.
    if (velmora::tool::asksForHelp(args)) {
        velmora::tool::printCommandHelp(*help, stdout);
        return 0;
    }
    // Each known name goes to its own function, with arguments that exclude the program and
    // command names.
    if (command == "render") return commandRender(args);
    if (command == "info") return commandInfo(args);
    if (command == "play") return commandPlay(args);
    if (command == "build") return velmora::tool::commandBuild(args);
    if (command == "dump") return velmora::tool::commandDump(args);
    if (command == "picture") return velmora::tool::commandPicture(args);
    // Every name that findCommandHelp knows and that is not matched above ends up in commandStats,
    // so a new command needs its own branch before this line.
    return velmora::tool::commandStats(args);
}
