#pragma once
// velmora build / velmora dump: between song text and song images.
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::tool {

// build SONG.txt [-o SONG.bin]
int commandBuild(const std::vector<std::string>& args);
// dump SONG.bin [-o SONG.txt]
int commandDump(const std::vector<std::string>& args);

// The arguments both take: one input path and an optional -o/--output path.
// 0 when they parse; otherwise 2, after a message on stderr that names the
// command, what its input is (`what`) and its usage.
inline int parseInputAndOutput(const std::vector<std::string>& args, const char* command, const char* what,
                               const char* usage, std::string* input, std::string* output) {
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size()) {
            *output = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            std::fprintf(stderr, "velmora %s: unknown option %s\n", command, args[i].c_str());
            return 2;
        } else if (input->empty()) {
            *input = args[i];
        } else {
            std::fprintf(stderr, "velmora %s: more than one %s given\n", command, what);
            return 2;
        }
    }
    if (input->empty()) {
        std::fprintf(stderr, "velmora %s: no %s given (usage: %s)\n", command, what, usage);
        return 2;
    }
    return 0;
}

} // namespace velmora::tool
