// velmora build: compiles a song file into a song image.
#include <cstdio>
#include <filesystem>

#include "player/output_file.h"
#include "tools/songtext/song_text.h"
#include "tools/velmora/song_file.h"
#include "tools/velmora/song_text_commands.h"

namespace velmora::tool {

int commandBuild(const std::vector<std::string>& args) {
    std::string input, output;
    if (const int status = parseInputAndOutput(args, "build", "song file", &input, &output)) return status;
    // Into the current directory, as every command writes without -o, never
    // next to the input in a source tree.
    if (output.empty()) output = outputNameFor(input, ".bin");
    std::vector<uint8_t> bytes, image;
    std::string error;
    if (!readFile(input, &bytes, &error)) {
        std::fprintf(stderr, "velmora build: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    // WAV files the text names are found relative to its directory.
    const std::string text(bytes.begin(), bytes.end());
    if (!songtext::compileSong(text, input, std::filesystem::path(input).parent_path().string(), &image, &error)) {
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
