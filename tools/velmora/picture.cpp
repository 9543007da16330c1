// velmora picture IN.wav [-o OUT.png] [--width W] [--height H]: reads the
// WAV file, draws it and writes the PNG.
#include <cstdio>
#include <cstdlib>

#include "player/output_file.h"
#include "tools/velmora/picture.h"
#include "tools/velmora/png_encoder.h"
#include "tools/velmora/wav_input.h"

namespace velmora::tool {

int commandPicture(const std::vector<std::string>& args) {
    std::string input, output;
    int width = 1200, height = 480;
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size()) {
            output = args[++i];
        } else if ((args[i] == "--width" || args[i] == "--height") && i + 1 < args.size()) {
            char* end = nullptr;
            const long v = std::strtol(args[i + 1].c_str(), &end, 10);
            const bool isWidth = args[i] == "--width";
            const long lo = isWidth ? 64 : 120, hi = isWidth ? 8192 : 4096;
            if (end == args[i + 1].c_str() || *end != '\0' || v < lo || v > hi) {
                std::fprintf(stderr, "velmora picture: %s expects a number from %ld to %ld\n", args[i].c_str(), lo, hi);
                return 2;
            }
            (isWidth ? width : height) = static_cast<int>(v);
            ++i;
        } else if (!args[i].empty() && args[i][0] == '-') {
            std::fprintf(stderr, "velmora picture: unknown option %s\n", args[i].c_str());
            return 2;
        } else if (input.empty()) {
            input = args[i];
        } else {
            std::fprintf(stderr, "velmora picture: more than one WAV file given\n");
            return 2;
        }
    }
    if (input.empty()) {
        std::fprintf(stderr,
                     "velmora picture: no WAV file given (usage: velmora picture IN.wav [-o OUT.png] "
                     "[--width W] [--height H])\n");
        return 2;
    }
    if (output.empty()) {
        output = input;
        const size_t slash = output.find_last_of('/');
        if (slash != std::string::npos) output = output.substr(slash + 1);
        const size_t dot = output.find_last_of('.');
        if (dot != std::string::npos && dot > 0) output = output.substr(0, dot);
        output += ".png";
    }
    WavData wav;
    std::string error;
    if (!readWav(input, &wav, &error)) {
        std::fprintf(stderr, "velmora picture: %s\n", error.c_str());
        return 1;
    }
    const std::vector<uint8_t> png = encodePng(drawPicture(wav, width, height));
    if (!writeOutputFile(output, png.data(), png.size(), &error)) {
        std::fprintf(stderr, "velmora picture: cannot write %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace velmora::tool
