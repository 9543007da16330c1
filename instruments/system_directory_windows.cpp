#include <windows.h>

#include "instruments/bank_wave.h"

namespace velmora {

// Windows keeps its General MIDI bank under the system directory
// (drivers\gm.dls, or drivers\etc\gm.dls).
std::filesystem::path defaultSystemDirectory() {
    char directory[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::filesystem::path();
    return std::filesystem::path(directory);
}

} // namespace velmora
