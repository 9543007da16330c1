/*
 * Gives the system directory as a fixed build-time path, which a build may override by defining
 * VELMORA_DEFAULT_SYSTEM_DIR.
 */
#include "instruments/bank_wave.h"

#ifndef VELMORA_DEFAULT_SYSTEM_DIR
#define VELMORA_DEFAULT_SYSTEM_DIR "/usr/local/share/velmora"
#endif

namespace velmora {

std::filesystem::path defaultSystemDirectory() { return std::filesystem::path(VELMORA_DEFAULT_SYSTEM_DIR); }

} // namespace velmora
