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
    SongImage parsed = {};
    std::unique_ptr<Engine> engine = {}; // when asked for
};

// Reads and parses `path`, then checks it against every limit the engine
// relies on, and builds the engine when `buildEngine` is set. On failure
// prints the reasons on stderr (prefixed with the path) and returns false;
// the song is not to be played.
bool loadSongFile(const std::string& path, const EngineOptions& options, LoadedSong* song, bool buildEngine = true);

// Reads a whole file; false with a reason when it cannot.
bool readFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

} // namespace velmora::tool
