// velmora dump: writes a song image as a song file.
#include <cstdio>

#include "player/output_file.h"
#include "tools/songtext/song_text.h"
#include "tools/velmora/song_file.h"
#include "tools/velmora/song_text_commands.h"

namespace velmora::tool {

int commandDump(const std::vector<std::string>& args) {
    std::string input, output;
    if (const int status = parseInputAndOutput(args, "dump", "song image", &input, &output)) return status;
    std::vector<uint8_t> image;
    std::string text, error;
    if (!readFile(input, &image, &error)) {
        std::fprintf(stderr, "velmora dump: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    if (!songtext::dumpImage(image, &text, &error)) {
        std::fprintf(stderr, "velmora dump: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    // Without -o the text goes to standard output.
    if (output.empty()) output = "-";
    if (!writeOutputFile(output, text.data(), text.size(), &error)) {
        std::fprintf(stderr, "velmora dump: cannot write %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace velmora::tool
