#pragma once
// What every velmora command shares on its command line: the help texts, the
// top-level usage, option values and the messages for usage errors.
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::tool {

struct OptionHelp {
    const char* flags = "";
    const char* text = "";
};

struct CommandHelp {
    const char* name = "";
    const char* arguments = ""; // after "velmora NAME "
    const char* summary = ""; // one line, for the top-level usage
    const char* description = ""; // what it does, what it reads
    std::vector<OptionHelp> options = {};
    const char* output = ""; // where the result goes without -o
    const char* example = "";
};

// The help of `command`; null for a name that is not a command.
const CommandHelp* findCommandHelp(const std::string& command);

// "velmora --help": every command with its summary, in aligned columns.
void printUsage(std::FILE* to);
// "velmora COMMAND --help": usage, description, options, output rule, example.
void printCommandHelp(const CommandHelp& help, std::FILE* to);

// Whether the arguments ask for help ("--help" or "-h" anywhere among them).
bool asksForHelp(const std::vector<std::string>& args);

// Takes the value of the option args[i] into *value and moves i onto it.
// Without one, prints "velmora COMMAND: OPTION needs NEEDS" and returns false
// (a usage error: exit 2).
// (These few are inline: the picture test builds stats.cpp without the rest
// of the tool.)
inline bool optionValue(const std::vector<std::string>& args, size_t& i, const char* command, const char* needs,
                        std::string* value) {
    if (i + 1 >= args.size()) {
        std::fprintf(stderr, "velmora %s: %s needs %s\n", command, args[i].c_str(), needs);
        return false;
    }
    *value = args[++i];
    return true;
}

// Usage errors: each prints its message with a pointer to the command's help
// and returns 2, the exit code of a usage error.
inline int usageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "velmora %s: %s (see velmora %s --help)\n", command, message.c_str(), command);
    return 2;
}
inline int unknownOption(const char* command, const std::string& option) {
    return usageError(command, "unknown option " + option);
}

// Whether an argument is an option (anything starting with '-' but "-" itself).
inline bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Reads the value of --threads: a whole number from 1 to kMaxRenderThreads.
// Otherwise prints "velmora COMMAND: --threads expects ..." and returns false
// (a usage error: exit 2).
bool threadCountValue(const std::string& value, const char* command, int* threads);

// The file name a command writes without -o: the input's name without
// directory and extension, plus `extension`, in the current directory.
std::string outputNameFor(const std::string& input, const char* extension);

} // namespace velmora::tool
