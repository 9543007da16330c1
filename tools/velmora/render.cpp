// velmora render SONG: the song as a WAV file, with a tail after its last row
// if asked, part of it (--solo, --mute), or one file per instrument (--stems).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "player/output_file.h"
#include "player/wav_writer.h"
#include "tools/velmora/command_line.h"
#include "tools/velmora/song_file.h"
#include "tools/velmora/song_parts.h"

namespace {

namespace fs = std::filesystem;
using velmora::tool::LoadedSong;
using velmora::tool::optionValue;

const char* const kCommand = "render";
// The longest fixed tail, in seconds: an hour.
constexpr double kMaxTailSeconds = 3600.0;

// --tail SECONDS or --tail auto.
bool readTail(const std::string& value, velmora::Tail* tail) {
    // "auto" sets the Tail's flag with no frame count; seconds become frames at 44100 a second, so
    // 2.5 gives 110250.
    if (value == "auto") {
        *tail = velmora::Tail{0, true};
        return true;
    }
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(value.c_str(), &end);
    // strtod must consume the whole text without overflow; the negated range test also rejects
    // NaN, "inf" fails the upper bound, and "1e3" passes as 1000 seconds.
    if (value.empty() || *end != '\0' || errno != 0 || !(seconds >= 0.0 && seconds <= kMaxTailSeconds)) {
        std::fprintf(stderr, "velmora render: --tail expects seconds from 0 to %.0f, or auto, not '%s'\n",
                     kMaxTailSeconds, value.c_str());
        return false;
    }
    *tail = velmora::Tail{std::llround(seconds * 44100.0), false};
    return true;
}

// The bar goes to the terminal only, never into the output (-o -).
struct TerminalBar {
    bool shown = false;
    velmora::CharWriter writer = {};
    // Copying is deleted because writer captures this: a copy would keep writing into the
    // original's shown flag.
    TerminalBar(const TerminalBar&) = delete;
    TerminalBar& operator=(const TerminalBar&) = delete;
    TerminalBar() {
        // writer stays empty when stderr is not a terminal, so nothing reaches stderr through it.
        if (::isatty(2))
            writer = [this](char c) {
                shown = true;
                std::fputc(c, stderr);
            };
    }
    // Ends the bar's line before anything else is printed.
    void end() {
        // Only a bar that printed something gets its line ended; shown is reset, so a second call
        // adds nothing.
        if (shown) std::fputc('\n', stderr);
        shown = false;
    }
};

// Each engine built here gets its mix buffers and its render thread count before any block is
// rendered.
std::unique_ptr<velmora::Engine> buildEngine(const velmora::SongImage& song, const velmora::EngineOptions& options,
                                             int threads) {
    std::unique_ptr<velmora::Engine> engine = velmora::Engine::load(song, options);
    engine->allocateMixBuffers();
    engine->setRenderThreads(threads);
    return engine;
}

// Returns 1, the code for load and write failures; option errors return 2.
int fail(const std::string& message) {
    std::fprintf(stderr, "velmora render: %s\n", message.c_str());
    return 1;
}

// DIR for --stems: an existing directory whose stem files may all be
// written, or a new one made here (its parent must exist). Checked before
// anything is rendered.
bool prepareStemDirectory(const fs::path& directory, const std::vector<fs::path>& files, bool* created,
                          std::string* error) {
    std::error_code status;
    // The error_code forms keep filesystem errors from throwing; a path whose status cannot be
    // read counts as missing and goes on to create_directory, which then reports why.
    const fs::file_status what = fs::status(directory, status);
    if (fs::exists(what)) {
        if (!fs::is_directory(what)) {
            *error = "cannot write stems into " + directory.string() + ": not a directory";
            return false;
        }
        // Every stem file is checked before the first render, so a file that cannot be written
        // stops the run before any work.
        for (const fs::path& file : files) {
            std::string reason;
            if (!velmora::OutputFile::check(file.string(), &reason)) {
                *error = "cannot write WAV file " + reason;
                return false;
            }
        }
        return true;
    }
    std::error_code made;
    // create_directory makes one level only, so the parent must exist; created tells renderStems
    // that it may remove the directory after a failure.
    if (!fs::create_directory(directory, made)) {
        *error = "cannot create directory " + directory.string() + ": " + made.message();
        return false;
    }
    *created = true;
    return true;
}

// One WAV file per instrument heard, named after the instrument, each the
// song with that instrument's routes alone left open, under one bar.
int renderStems(const LoadedSong& song, const std::vector<int>& heard, const fs::path& directory,
                const velmora::EngineOptions& options, int threads, const velmora::Tail& tail) {
    if (heard.empty()) return fail("no instrument to write a stem of");
    std::vector<fs::path> files;
    // Files are named by device index in song.deviceNames: an instrument named bass writes
    // DIR/bass.wav.
    for (int d : heard) files.push_back(directory / (song.deviceNames[static_cast<size_t>(d)] + ".wav"));
    bool created = false;
    std::string error;
    if (!prepareStemDirectory(directory, files, &created, &error)) return fail(error);

    TerminalBar terminal;
    std::unique_ptr<velmora::ProgressBar> bar;
    for (size_t i = 0; i < heard.size(); ++i) {
        // Each stem is a fresh copy of the parsed song with only heard[i] kept, and gets its own
        // engine.
        velmora::SongImage stem = song.parsed;
        velmora::tool::keepInstruments(&stem, {heard[i]});
        std::unique_ptr<velmora::Engine> engine = buildEngine(stem, options, threads);
        if (!bar) {
            // Every stem renders the same blocks.
            const int64_t blocks = velmora::renderBlockCount(*engine, tail) * static_cast<int64_t>(heard.size());
            bar = std::make_unique<velmora::ProgressBar>(static_cast<int32_t>(std::min<int64_t>(blocks, INT32_MAX)),
                                                         terminal.writer);
            bar->start();
        }
        const velmora::WavResult result = velmora::renderToWav(*engine, files[i].string(), *bar, tail);
        if (!result.ok) {
            terminal.end();
            // Stems written before the failing one stay, and then the directory stays with them.
            if (created) {
                std::error_code ignored;
                fs::remove(directory, ignored); // only while empty
            }
            return fail(result.error);
        }
    }
    terminal.end();
    return 0;
}

} // namespace

int commandRender(const std::vector<std::string>& args) {
    std::string input, output, stems;
    velmora::EngineOptions options;
    velmora::Tail tail;
    velmora::tool::PartChoice parts;
    // hardware_concurrency may report 0, which the clamp turns into 1; the upper bound is
    // kMaxRenderThreads.
    int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, velmora::kMaxRenderThreads));
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "-o" || args[i] == "--output") {
            if (!optionValue(args, i, kCommand, "a file name", &output)) return 2;
        } else if (args[i] == "--bank") {
            if (!optionValue(args, i, kCommand, "a file name", &value)) return 2;
            options.bankFile = value;
        } else if (args[i] == "--threads") {
            // The output is the same for every count; 1 renders on this thread alone.
            if (!optionValue(args, i, kCommand, "a number", &value) ||
                !velmora::tool::threadCountValue(value, kCommand, &threads))
                return 2;
        } else if (args[i] == "--tail") {
            if (!optionValue(args, i, kCommand, "seconds or auto", &value) || !readTail(value, &tail)) return 2;
        } else if (args[i] == "--stems") {
            if (!optionValue(args, i, kCommand, "a directory", &stems)) return 2;
            // An empty DIR is refused because an empty stems string below means --stems was not
            // given.
            if (stems.empty()) return velmora::tool::usageError(kCommand, "--stems needs a directory");
        } else if (velmora::tool::isPartOption(args[i])) {
            if (!velmora::tool::readPartOption(args, i, kCommand, &parts)) return 2;
        } else if (velmora::tool::isOption(args[i])) {
            return velmora::tool::unknownOption(kCommand, args[i]);
        } else if (input.empty()) {
            input = args[i];
        } else {
            return velmora::tool::usageError(kCommand, "more than one song given");
        }
    }
    if (input.empty()) return velmora::tool::usageError(kCommand, "no song given");
    if (!stems.empty() && !output.empty())
        return velmora::tool::usageError(kCommand, "-o and --stems exclude each other (stems go into the directory)");
    // The default name is made from the song's name, and only after the -o and --stems check,
    // which relies on output still being empty when -o was not given.
    if (output.empty()) output = velmora::tool::outputNameFor(input, ".wav");
    // The bank is checked before the song is loaded, so a bad --bank stops the run without parsing
    // the song.
    if (options.bankFile && !velmora::tool::checkBankFile(options.bankFile->string(), kCommand)) return 1;
    LoadedSong song;
    // The engine is not built while loading; it is built below, once the threads and the part
    // choice are known.
    if (!velmora::tool::loadSong(input, options, &song, false, kCommand)) return 1;

    if (!stems.empty()) {
        std::vector<int> heard;
        std::string error;
        // For stems, --solo and --mute choose which instruments get a file, instead of changing
        // the song as applyPartChoice does.
        if (!velmora::tool::chooseInstruments(song.parsed, song.deviceNames, parts, &heard, &error))
            return velmora::tool::usageError(kCommand, error);
        velmora::tool::warnWithoutBank(song.parsed, options, kCommand);
        return renderStems(song, heard, stems, options, threads, tail);
    }
    if (const int code = velmora::tool::applyPartChoice(parts, &song, kCommand)) return code;
    velmora::tool::warnWithoutBank(song.parsed, options, kCommand);
    std::unique_ptr<velmora::Engine> engine = buildEngine(song.parsed, options, threads);
    // Undecoded samples can be counted only once the engine has loaded its samplers.
    velmora::tool::warnUndecodedSamples(*engine, kCommand);
    TerminalBar terminal;
    const velmora::WavResult result = velmora::renderToWav(*engine, output, terminal.writer, tail);
    terminal.end();
    if (!result.ok) return fail(result.error);
    return 0;
}
