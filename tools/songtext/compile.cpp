// Song text → image: tokens, then the syntax tree, then a SongImage, written
// by the one image writer and checked like every image from outside.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/song_image.h"
#include "format/validator.h"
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
                 std::vector<uint8_t>* image, std::string* error, std::vector<std::string>* deviceNames) {
    TextError problem;
    std::vector<Line> lines;
    SongDef tree;
    SongImage song;
    SourceMap sources;
    // The three stages run in order and share one TextError. The first stage that fails stops the
    // rest, and its position becomes the message.
    if (!tokenize(text, &lines, &problem) || !parseSong(lines, &tree, &problem) ||
        !resolveSong(tree, baseDirectory, &song, &sources, &problem)) {
        *error = located(fileName, problem);
        return false;
    }
    std::vector<uint8_t> bytes = writeImage(song);
    // The bytes as the programs will read them, held to the same structure
    // checks as any image from outside.
    SongImage written;
    ImageError unreadable;
    // A read-back failure has no text position, so the message gives the byte offset into the
    // written image instead.
    if (!parseImage(bytes.data(), bytes.size(), written, &unreadable)) {
        *error = fileName + ": the image does not read back: byte " + std::to_string(unreadable.offset) + ": " +
                 unreadable.message;
        return false;
    }
    const std::vector<Violation> violations = validateStructure(written);
    if (!violations.empty()) {
        *error = located(fileName, locateViolation(sources, written, violations[0]));
        return false;
    }
    *image = std::move(bytes);
    if (deviceNames != nullptr) {
        // Index 0 is always "master"; the rest follow the order of the file's device blocks.
        deviceNames->assign(1, "master");
        for (const DeviceDef& device : tree.devices) deviceNames->push_back(device.name.text);
    }
    return true;
}

bool compileSongFile(const std::string& path, std::vector<uint8_t>* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file's parent directory becomes the base directory handed to resolveSong. Device names
    // are not requested here.
    return compileSong(text, path, std::filesystem::path(path).parent_path().string(), image, error);
}

} // namespace velmora::songtext
