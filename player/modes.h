#pragma once
// The two modes of the programs. Both return the process exit code.
#include <cstddef>
#include <cstdint>

#include "player/program.h"

namespace velmora {

struct EmbeddedSong {
    const uint8_t* image = nullptr;
    size_t length = 0;
};

int runOfflineMode(const ProgramIdentity& program, const EmbeddedSong& song);
int runLiveMode(const ProgramIdentity& program, const EmbeddedSong& song);

// Entry shared by both programs: banner, then one mode by the command line.
int runProgram(const ProgramIdentity& program, const EmbeddedSong& song, int argc, const char* const* argv);

} // namespace velmora
