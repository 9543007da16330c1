#pragma once
// What sets the two programs apart: banner and WAV file name (and the image).
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

struct ProgramIdentity {
    const char* banner = "";
    const char* wavFileName = "";
};

extern const ProgramIdentity kCompoProgram;
extern const ProgramIdentity kFinalProgram;

// Program path and arguments joined by single spaces.
std::string joinCommandLine(int argc, const char* const* argv);
// Plain, case-sensitive substring search for "-render".
bool hasRenderOption(const std::string& commandLine);

} // namespace velmora
