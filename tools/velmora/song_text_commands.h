#pragma once
// velmora build / velmora dump: between song text and song images.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/velmora/command_line.h"

namespace velmora::tool {

// build SONG.txt [-o SONG.bin]
int commandBuild(const std::vector<std::string>& args);
// dump SONG.bin [-o SONG.txt]
int commandDump(const std::vector<std::string>& args);

// The arguments both take: one input path and an optional -o/--output path.
// 0 when they parse; otherwise 2, after a message on stderr that names the
// command and what its input is (`what`).
inline int parseInputAndOutput(const std::vector<std::string>& args, const char* command, const char* what,
                               std::string* input, std::string* output) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" || args[i] == "--output") {
            if (!optionValue(args, i, command, "a file name", output)) return 2;
        } else if (isOption(args[i])) {
            return unknownOption(command, args[i]);
        } else if (input->empty()) {
            *input = args[i];
        } else {
            return usageError(command, std::string("more than one ") + what + " given");
        }
    }
    if (input->empty()) return usageError(command, std::string("no ") + what + " given");
    return 0;
}

} // namespace velmora::tool
