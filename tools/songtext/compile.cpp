// Song text → image: tokens, then the syntax tree, then a SongImage, written
// by the one image writer.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/song_image.h"
#include "tools/songtext/parser.h"
#include "tools/songtext/resolver.h"
#include "tools/songtext/song_text.h"
#include "tools/songtext/tokenizer.h"

namespace velmora::songtext {

namespace {

std::string located(const std::string& fileName, const TextError& error) {
    if (error.line == 0) return fileName + ": " + error.message;
    return fileName + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.message;
}

} // namespace

bool compileSong(const std::string& text, const std::string& fileName, const std::string& baseDirectory,
                 std::vector<uint8_t>* image, std::string* error) {
    TextError problem;
    std::vector<Line> lines;
    SongDef tree;
    SongImage song;
    if (!tokenize(text, &lines, &problem) || !parseSong(lines, &tree, &problem) ||
        !resolveSong(tree, baseDirectory, &song, &problem)) {
        *error = located(fileName, problem);
        return false;
    }
    *image = writeImage(song);
    return true;
}

bool compileSongFile(const std::string& path, std::vector<uint8_t>* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return compileSong(text, path, std::filesystem::path(path).parent_path().string(), image, error);
}

} // namespace velmora::songtext
