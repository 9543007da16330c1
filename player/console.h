#pragma once
// The program's small formatted printer: conversions s c d u x X, flags "-"
// and "0", a width. Writes one character at a time, unbuffered.
#include <cstdint>
#include <functional>
#include <initializer_list>

namespace velmora {

// One 32-bit argument: an integer, or a string reference (possibly null).
struct ConsoleArg {
    int32_t value = 0;
    const char* text = nullptr;
    ConsoleArg(int32_t v) : value(v) {} // NOLINT: implicit by design
    ConsoleArg(uint32_t v) : value(static_cast<int32_t>(v)) {} // NOLINT
    ConsoleArg(const char* s) : text(s) {} // NOLINT
};

using CharWriter = std::function<void(char)>;

// Where the programs' text goes, one write per character: file descriptor 1;
// on Windows WriteConsoleA on the standard output handle, or WriteFile when
// that handle is a file or a pipe.
void writeStdoutChar(char c);

// Prints `format` through `writer`; returns the number of characters output.
int printConsoleTo(const CharWriter& writer, const char* format, std::initializer_list<ConsoleArg> args);

template <typename... Args>
int printConsole(const char* format, Args... args) {
    return printConsoleTo(writeStdoutChar, format, {ConsoleArg(args)...});
}

} // namespace velmora
