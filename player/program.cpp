/*
 * Holds the two program identities, each a banner and a WAV file name, plus helpers that join the
 * arguments into one line and search that line for "-render".
 */
#include "player/program.h"

namespace velmora {

const ProgramIdentity kCompoProgram = {
    "\n \"...Velmora\" (Compo Version)\n by Marnek / Ostrelle\n Tarnholm 2022\n\n",
    "marnek_-_velmora_(compo_version).wav",
};

const ProgramIdentity kFinalProgram = {
    "\n \"...Velmora\"\n by Marnek / Ostrelle\n Tarnholm 2022\n\n",
    "marnek_-_velmora.wav",
};

std::string joinCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line.push_back(' ');
        // A null argument adds nothing but keeps its space: {"a", null, "b"} gives "a  b".
        if (argv[i]) line += argv[i];
    }
    return line;
}

bool hasRenderOption(const std::string& commandLine) { return commandLine.find("-render") != std::string::npos; }

} // namespace velmora
