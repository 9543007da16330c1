// velmora play SONG.bin [--device NAME] [--bank FILE]: live playback of any
// song image, with the programs' position line, until Escape.
#include <cstdio>
#include <string>
#include <vector>

#include "player/live_mode.h"
#include "tools/velmora/song_file.h"

int commandPlay(const std::vector<std::string>& args) {
    std::string input;
    velmora::LiveOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--device" && i + 1 < args.size()) {
            options.deviceName = args[++i];
        } else if (args[i] == "--bank" && i + 1 < args.size()) {
            options.engine.bankFile = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            std::fprintf(stderr, "velmora play: unknown option %s\n", args[i].c_str());
            return 2;
        } else if (input.empty()) {
            input = args[i];
        } else {
            std::fprintf(stderr, "velmora play: more than one song given\n");
            return 2;
        }
    }
    if (input.empty()) {
        std::fprintf(stderr, "velmora play: no song image given\n");
        return 2;
    }
    // A file from outside is checked against the engine's limits first, as
    // render does; the live run builds the engine once the device is open.
    velmora::tool::LoadedSong song;
    if (!velmora::tool::loadSongFile(input, options.engine, &song, false)) return 1;
    return velmora::runLivePlayback(song.parsed, options);
}
