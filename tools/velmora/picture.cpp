// velmora picture IN.wav [-o OUT.png] [--width W] [--height H]: reads the
// WAV file, draws it and writes the PNG.
#include <cstdio>
#include <cstdlib>

#include "player/output_file.h"
#include "tools/velmora/command_line.h"
#include "tools/velmora/picture.h"
#include "tools/velmora/png_encoder.h"
#include "tools/velmora/wav_input.h"

namespace velmora::tool {

int commandPicture(const std::vector<std::string>& args) {
    std::string input, output;
    int width = 1200, height = 480;
    const char* const command = "picture";
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "-o" || args[i] == "--output") {
            if (!optionValue(args, i, command, "a file name", &output)) return 2;
        } else if (args[i] == "--width" || args[i] == "--height") {
            const bool isWidth = args[i] == "--width";
            // Width must lie in 64..8192 pixels and height in 120..4096; without these options the
            // picture is 1200 by 480.
            const long lo = isWidth ? 64 : 120, hi = isWidth ? 8192 : 4096;
            // The option's name is copied now because optionValue moves i onto the value, and the
            // message below must name the option.
            const std::string option = args[i];
            if (!optionValue(args, i, command, "a number of pixels", &value)) return 2;
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            // Rejects an empty value, trailing characters and anything out of range: --width 12px
            // and --width 32 both give status 2.
            if (end == value.c_str() || *end != '\0' || v < lo || v > hi) {
                std::fprintf(stderr, "velmora picture: %s expects a number from %ld to %ld\n", option.c_str(), lo, hi);
                return 2;
            }
            (isWidth ? width : height) = static_cast<int>(v);
        } else if (isOption(args[i])) {
            return unknownOption(command, args[i]);
        } else if (input.empty()) {
            input = args[i];
        } else {
            return usageError(command, "more than one WAV file given");
        }
    }
    // Usage errors return 2; failures reading the WAV file or writing the PNG return 1.
    if (input.empty()) return usageError(command, "no WAV file given");
    // Without -o, the PNG goes into the current directory under the input's base name, so
    // songs/a.wav gives a.png.
    if (output.empty()) output = outputNameFor(input, ".png");
    WavData wav;
    std::string error;
    if (!readWav(input, &wav, &error)) {
        std::fprintf(stderr, "velmora picture: %s\n", error.c_str());
        return 1;
    }
    // drawPicture rasterises the whole picture, then encodePng turns the raster into the bytes
    // that are written out.
    const std::vector<uint8_t> png = encodePng(drawPicture(wav, width, height));
    if (!writeOutputFile(output, png.data(), png.size(), &error)) {
        std::fprintf(stderr, "velmora picture: cannot write %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace velmora::tool
