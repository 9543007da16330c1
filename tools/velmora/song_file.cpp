#include "tools/velmora/song_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "format/validator.h"

namespace velmora::tool {

namespace {
// A song image of the format is at most a few megabytes; refuse to read
// anything absurdly large into memory.
constexpr std::streamoff kMaxImageBytes = 256ll << 20;
} // namespace

bool readFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = std::strerror(errno);
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        *error = "cannot read";
        return false;
    }
    if (size > kMaxImageBytes) {
        *error = "file too large for a song image";
        return false;
    }
    in.seekg(0);
    bytes->resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes->data()), size)) {
        *error = "cannot read";
        return false;
    }
    return true;
}

bool loadSongFile(const std::string& path, const EngineOptions& options, LoadedSong* song, bool buildEngine) {
    std::string error;
    if (!readFile(path, &song->image, &error)) {
        std::fprintf(stderr, "velmora: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    SongImage& parsed = song->parsed;
    ImageError parseError;
    if (!parseImage(song->image.data(), song->image.size(), parsed, &parseError)) {
        std::fprintf(stderr, "velmora: %s: byte %zu: %s\n", path.c_str(), parseError.offset, parseError.message.c_str());
        return false;
    }
    const std::vector<Violation> violations = validateSong(parsed);
    if (!violations.empty()) {
        const size_t shown = violations.size() < 10 ? violations.size() : 10;
        for (size_t i = 0; i < shown; ++i)
            std::fprintf(stderr, "velmora: %s: %s\n", path.c_str(), violations[i].describe().c_str());
        if (violations.size() > shown)
            std::fprintf(stderr, "velmora: %s: %zu more problems\n", path.c_str(), violations.size() - shown);
        return false;
    }
    if (buildEngine) song->engine = Engine::load(parsed, options);
    return true;
}

} // namespace velmora::tool
