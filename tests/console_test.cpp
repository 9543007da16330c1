/*
 * Checks printConsoleTo's text and returned character count for each conversion and for the
 * player's position line. Also checks the render-option search over the joined command line and
 * the two programs' banner and file-name strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "player/console.h"
#include "player/program.h"

using namespace velmora;

namespace {

struct Printed {
    std::string text;
    int count;
};

Printed print(const char* format, std::initializer_list<ConsoleArg> args) {
    std::string out;
    // printConsoleTo hands out one character at a time, so the lambda collects them; its return
    // value is checked against the collected length.
    const int count = printConsoleTo([&](char c) { out.push_back(c); }, format, args);
    return {out, count};
}

} // namespace

// Some rows pin behaviour worth knowing. '-' with '0' pads on the right with zeros. '0' also pads
// strings. %c keeps only the low byte, so 0x141 prints A. %u prints -1 as its 32-bit unsigned
// value.
TEST(PrintConsole, ConversionTable) {
    const struct {
        const char* format;
        ConsoleArg arg;
        const char* expected;
    } cases[] = {
        {"%05d", -42, "-0042"},
        {"%5d", -42, "  -42"},
        {"%-5d", -42, "-42  "},
        {"%-05d", -42, "-4200"},
        {"%02d", 5, "05"},
        {"%d", 0, "0"},
        {"%d", INT32_MIN, "-2147483648"},
        {"%x", 255, "ff"},
        {"%X", 255, "FF"},
        {"%u", -1, "4294967295"},
        {"%5s", "ab", "   ab"},
        {"%-5s", "ab", "ab   "},
        {"%05s", "ab", "000ab"},
        {"%1s", "abc", "abc"},
        {"%s", static_cast<const char*>(nullptr), "(null)"},
        {"%c", 0x141, "A"},
        {"%3c", 'z', "  z"},
    };
    for (const auto& c : cases) {
        const Printed p = print(c.format, {c.arg});
        EXPECT_EQ(p.text, c.expected) << c.format;
        EXPECT_EQ(p.count, static_cast<int>(p.text.size())) << c.format;
    }
}

TEST(PrintConsole, PositionLine) {
    const Printed p = print("%8d [%02d:%02d]\r", {750, 0, 0});
    EXPECT_EQ(p.text, "     750 [00:00]\r");
    // The count includes the trailing carriage return: 16 visible characters plus '\r' make 17.
    EXPECT_EQ(p.count, 17);
    EXPECT_EQ(print("%8d [%02d:%02d]\r", {83500, 1, 23}).text, "   83500 [01:23]\r");
    // Widths are minimums: 6000000 leaves one space, and 100 prints all three digits.
    EXPECT_EQ(print("%8d [%02d:%02d]\r", {6000000, 100, 0}).text, " 6000000 [100:00]\r");
}

TEST(PrintConsole, UnknownConversionAndTrailingPercent) {
    // q prints nothing and consumes no argument; a trailing % stops the walk.
    EXPECT_EQ(print("a%qb%dc", {7}).text, "ab7c");
    EXPECT_EQ(print("50%%", {}).text, "50%");
    const Printed p = print("abc%", {});
    EXPECT_EQ(p.text, "abc");
    EXPECT_EQ(p.count, 3);
    EXPECT_EQ(print("x%5", {}).text, "x");
}

TEST(RenderOption, SubstringSearchOverTheWholeLine) {
    const struct {
        const char* line;
        bool render;
    } cases[] = {
        {"velmora-compo -render", true},    {"velmora-compo foo-render", true},
        {"velmora-compo -rendering", true}, {"/home/x-render/velmora-final", true},
        {"velmora-compo -Render", false},   {"velmora-compo /render", false},
        {"velmora-compo", false},           {"", false},
    };
    // The search is case-sensitive and matches -render anywhere, even inside the program path.
    for (const auto& c : cases) EXPECT_EQ(hasRenderOption(c.line), c.render) << c.line;
    const char* argv[] = {"./velmora-final", "a", "-ren", "der"};
    EXPECT_EQ(joinCommandLine(4, argv), "./velmora-final a -ren der");
    // Arguments are joined with single spaces, so '-ren' and 'der' stay apart and do not match.
    EXPECT_FALSE(hasRenderOption(joinCommandLine(4, argv)));
}

TEST(Banner, BothPrograms) {
    // The two banners differ only in the compo suffix after the title.
    EXPECT_STREQ(kCompoProgram.banner, "\n \"...Velmora\" (Compo Version)\n by Marnek / Ostrelle\n Tarnholm 2022\n\n");
    EXPECT_STREQ(kFinalProgram.banner, "\n \"...Velmora\"\n by Marnek / Ostrelle\n Tarnholm 2022\n\n");
    EXPECT_STREQ(kCompoProgram.wavFileName, "marnek_-_velmora_(compo_version).wav");
    EXPECT_STREQ(kFinalProgram.wavFileName, "marnek_-_velmora.wav");
}
