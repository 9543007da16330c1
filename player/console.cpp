/*
 * Formats text printf-style into a character sink. printConsoleTo walks the format once and takes
 * the arguments from the list in order. Each number is rendered through digits and then padded to
 * the width. Characters go out one at a time through the writer, and the returned count is the
 * number of writer calls.
 */
#include "player/console.h"

#include <string>

namespace velmora {

namespace {

// Builds the digits least significant first and then reverses them; zero is handled up front
// because the loop would produce no digit for it.
std::string digits(uint32_t value, unsigned base, bool upper) {
    if (value == 0) return "0";
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string reversed;
    while (value != 0) {
        reversed.push_back(set[value % base]);
        value /= base;
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

} // namespace

int printConsoleTo(const CharWriter& writer, const char* format, std::initializer_list<ConsoleArg> args) {
    int count = 0;
    auto put = [&](char c) {
        writer(c);
        ++count;
    };
    auto next = args.begin();
    auto take = [&]() -> ConsoleArg {
        // Missing arguments read as 0 with a null text, so a %s without an argument prints (null).
        if (next == args.end()) return ConsoleArg(0);
        return *next++;
    };
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        ++p;
        // A lone % at the end of the format ends the output.
        if (*p == '\0') break;
        if (*p == '%') {
            put('%');
            continue;
        }
        bool left = false, zero = false;
        if (*p == '-') {
            left = true;
            ++p;
        }
        while (*p == '0') {
            zero = true;
            ++p;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        if (*p == '\0') break;
        std::string text;
        bool negative = false;
        switch (*p) {
        case 's': {
            const char* s = take().text;
            text = s ? s : "(null)";
            break;
        }
        case 'c': text.assign(1, static_cast<char>(take().value & 0xFF)); break;
        case 'd': {
            const int32_t v = take().value;
            negative = v < 0;
            // Negating in unsigned arithmetic keeps INT32_MIN printable, as 2147483648.
            text = digits(negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), 10, false);
            break;
        }
        case 'u': text = digits(static_cast<uint32_t>(take().value), 10, false); break;
        // Hex of a negative value shows its two's complement: -1 prints ffffffff.
        case 'x': text = digits(static_cast<uint32_t>(take().value), 16, false); break;
        case 'X': text = digits(static_cast<uint32_t>(take().value), 16, true); break;
        default: continue; // unknown conversion: nothing printed, no argument used
        }
        const char pad = zero ? '0' : ' ';
        // With -42, %05d gives -0042, %5d gives two spaces then -42, and %-5d gives -42 followed
        // by two spaces.
        if (negative && zero && width > 0) {
            // Sign first, digits zero-padded to width - 1.
            put('-');
            const int length = static_cast<int>(text.size());
            const int inner = width - 1;
            if (!left)
                for (int i = length; i < inner; ++i) put(pad);
            for (char c : text) put(c);
            if (left)
                for (int i = length; i < inner; ++i) put(pad);
            continue;
        }
        if (negative) text.insert(text.begin(), '-');
        const int length = static_cast<int>(text.size());
        if (!left)
            for (int i = length; i < width; ++i) put(pad);
        for (char c : text) put(c);
        if (left)
            for (int i = length; i < width; ++i) put(pad);
    }
    return count;
}

} // namespace velmora
