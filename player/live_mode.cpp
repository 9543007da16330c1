// What live mode does alike on every platform; live_mode_posix.cpp and
// live_mode_windows.cpp play.
#include "player/live_mode.h"

#include <cstdio>

namespace velmora {

int runLivePlayback(const uint8_t* image, size_t length, const LiveOptions& options) {
    SongImage song;
    LoadError error;
    if (!parseImage(image, length, song, &error)) {
        std::fprintf(stderr, "%ssong image: %s at byte %zu\n", options.messagePrefix.c_str(), error.message.c_str(),
                     error.offset);
        return 1;
    }
    return runLivePlayback(song, options);
}

} // namespace velmora
