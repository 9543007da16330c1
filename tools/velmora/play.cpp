// velmora play SONG.bin [--device NAME] [--bank FILE]: live playback of any
// song image, with the programs' position line, until Escape.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/live_mode.h"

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
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "velmora: %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return velmora::runLivePlayback(image.data(), image.size(), options);
}
