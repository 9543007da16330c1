// Songs as render, play and info take them: an image or song text.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tools/songtext/song_text.h"
#include "tools/velmora/song_file.h"

namespace velmora::tool {

namespace {

// Song text holds no control characters but tabs and line ends. Every valid
// song image holds a 0 (device 0, the master bus, has kind 0), and nearly
// every cut-off one a small byte early on (rows per beat), so an image is
// never taken for text and its faults are reported by byte. (Text read as
// an image would parse, with nonsense kinds, so parsing is no test.)
bool isSongText(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](uint8_t b) { return (b >= 0x20 && b != 0x7f) || b == '\t' || b == '\n' || b == '\r'; });
}

} // namespace

bool loadSong(const std::string& path, const EngineOptions& options, LoadedSong* song, bool buildEngine,
              const char* command) {
    std::string error;
    if (!readFile(path, &song->image, &error)) {
        std::fprintf(stderr, "velmora %s: %s: %s\n", command, path.c_str(), error.c_str());
        return false;
    }
    const bool text = isSongText(song->image);
    if (text) {
        const std::string source(song->image.begin(), song->image.end());
        const std::filesystem::path directory = std::filesystem::path(path).parent_path();
        std::vector<uint8_t> image;
        if (!songtext::compileSong(source, path, directory.string(), &image, &error, &song->deviceNames)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        song->image = std::move(image);
    }
    if (!loadSongImage(path, options, song, buildEngine, command)) return false;
    if (!text) song->deviceNames = songtext::dumpDeviceNames(song->parsed);
    return true;
}

} // namespace velmora::tool
