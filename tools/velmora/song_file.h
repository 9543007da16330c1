#pragma once
// Loading a song image file from outside: read, load, validate.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace velmora::tool {

struct LoadedSong {
    std::vector<uint8_t> image = {};
    std::unique_ptr<Engine> engine = {};
};

// Reads and loads `path`, then checks it against every limit the engine
// relies on. On failure prints the reasons on stderr (prefixed with the
// path) and returns false; the song is not to be played.
bool loadSongFile(const std::string& path, const EngineOptions& options, LoadedSong* song);

// Reads a whole file; false with a reason when it cannot.
bool readFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

} // namespace velmora::tool
