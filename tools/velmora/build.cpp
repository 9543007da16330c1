// velmora build: compiles a song file into a song image.
#include <cstdio>

#include "player/output_file.h"
#include "tools/songtext/song_text.h"
#include "tools/velmora/song_text_commands.h"

namespace velmora::tool {

namespace {

std::string defaultImageName(const std::string& songPath) {
    const size_t slash = songPath.find_last_of('/');
    const size_t dot = songPath.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        return songPath.substr(0, dot) + ".bin";
    return songPath + ".bin";
}

} // namespace

int commandBuild(const std::vector<std::string>& args) {
    std::string input, output;
    if (const int status = parseInputAndOutput(args, "build", "song file", "velmora build SONG.txt [-o SONG.bin]",
                                                &input, &output))
        return status;
    if (output.empty()) output = defaultImageName(input);
    std::vector<uint8_t> image;
    std::string error;
    if (!songtext::compileSongFile(input, &image, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!writeOutputFile(output, image.data(), image.size(), &error)) {
        std::fprintf(stderr, "velmora build: cannot write %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace velmora::tool
