// velmora play SONG [--device NAME] [--bank FILE] [--from ROW|M:SS] [--watch]
// [--threads N]: live playback of any song image or song text, with the
// programs' position line, until Escape.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/render.h"
#include "player/live_mode.h"
#include "tools/velmora/command_line.h"
#include "tools/velmora/play_start.h"
#include "tools/velmora/song_file.h"
#include "tools/velmora/song_parts.h"

int commandPlay(const std::vector<std::string>& args) {
    using namespace velmora::tool;
    const char* const command = "play";
    std::string input;
    velmora::LiveOptions options;
    PartChoice parts;
    options.messagePrefix = "velmora play: ";
    std::optional<PlayStart> start;
    bool watch = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--device") {
            if (!optionValue(args, i, command, "a device name", &options.deviceName)) return 2;
#ifdef _WIN32
            // DirectSound plays on the system's default device.
            return usageError(command, "--device names an ALSA device; on Windows the default device plays");
#endif
        } else if (args[i] == "--bank") {
            if (!optionValue(args, i, command, "a file name", &value)) return 2;
            options.engine.bankFile = value;
        } else if (args[i] == "--from") {
            if (!optionValue(args, i, command, "a row or a time", &value)) return 2;
            start.emplace();
            if (!parsePlayStart(value, &*start))
                return usageError(command,
                                  "--from takes a row, M:SS or seconds with a decimal point, not '" + value + "'");
        } else if (args[i] == "--watch") {
            watch = true;
        } else if (args[i] == "--threads") {
            if (!optionValue(args, i, command, "a number", &value) ||
                !threadCountValue(value, command, &options.renderThreads))
                return 2;
        } else if (isPartOption(args[i])) {
            if (!readPartOption(args, i, command, &parts)) return 2;
        } else if (isOption(args[i])) {
            return unknownOption(command, args[i]);
        } else if (input.empty()) {
            input = args[i];
        } else {
            return usageError(command, "more than one song given");
        }
    }
    if (input.empty()) return usageError(command, "no song given");
    if (options.engine.bankFile && !checkBankFile(options.engine.bankFile->string(), command)) return 1;
    // Watched from before the first load, so that no change is missed.
    std::unique_ptr<SongFileWatch> watcher;
    if (watch) watcher = std::make_unique<SongFileWatch>(input, options.engine, parts, command);
    // A file from outside is checked against the engine's limits first, as
    // render does; the live run builds the engine once the device is open.
    LoadedSong song;
    if (!loadSong(input, options.engine, &song, false, command)) return 1;
    if (const int code = applyPartChoice(parts, &song, command)) return code;
    std::string error;
    if (start && !startRowFor(*start, velmora::songRowStarts(song.parsed), &options.startRow, &error))
        return usageError(command, error);
    warnWithoutBank(song.parsed, options.engine, command);
    if (watcher) {
        options.pollSong = [&watcher](velmora::SongImage* next) { return watcher->poll(next); };
        options.songName = input;
    }
    return velmora::runLivePlayback(song.parsed, options);
}
