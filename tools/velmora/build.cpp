// velmora build: compiles a song file into a song image.
#include <cstdio>
#include <fstream>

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
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size()) {
            output = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            std::fprintf(stderr, "velmora build: unknown option %s\n", args[i].c_str());
            return 2;
        } else if (input.empty()) {
            input = args[i];
        } else {
            std::fprintf(stderr, "velmora build: more than one song file given\n");
            return 2;
        }
    }
    if (input.empty()) {
        std::fprintf(stderr, "velmora build: no song file given (usage: velmora build SONG.txt [-o SONG.bin])\n");
        return 2;
    }
    if (output.empty()) output = defaultImageName(input);
    std::vector<uint8_t> image;
    std::string error;
    if (!songtext::compileSongFile(input, &image, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "velmora build: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

} // namespace velmora::tool
