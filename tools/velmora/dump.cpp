// velmora dump: writes a song image as a song file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/songtext/song_text.h"
#include "tools/velmora/song_text_commands.h"

namespace velmora::tool {

int commandDump(const std::vector<std::string>& args) {
    std::string input, output;
    if (const int status = parseInputAndOutput(args, "dump", "song image", "velmora dump SONG.bin [-o SONG.txt]",
                                                &input, &output))
        return status;
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "velmora dump: %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text, error;
    if (!songtext::dumpImage(image, &text, &error)) {
        std::fprintf(stderr, "velmora dump: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    if (output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::ofstream out(output, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "velmora dump: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

} // namespace velmora::tool
