#include "player/modes.h"

#include <cstdio>

namespace velmora {

int runLiveMode(const ProgramIdentity& /*program*/, const EmbeddedSong& /*song*/) {
    std::fprintf(stderr, "no sound device: live playback is not available in this build\n");
    return 1;
}

} // namespace velmora
