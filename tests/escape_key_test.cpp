// Escape alone stops playback; the sequences other keys send do not.
#include <gtest/gtest.h>

#include <string>

#include "player/escape_key.h"

namespace velmora {
namespace {

// Feeds `bytes` at `atMs`; true if the Escape key was recognised then or by `checkMs`.
bool escapeSeen(EscapeDetector& detector, const std::string& bytes, int64_t atMs, int64_t checkMs) {
    bool seen = false;
    for (char c : bytes) seen = detector.feed(static_cast<uint8_t>(c), atMs) || seen;
    return seen || detector.loneEscape(checkMs);
}

TEST(EscapeKey, OnlyALoneEscapeCounts) {
    const struct {
        const char* name;
        std::string bytes;
        bool escape;
    } cases[] = {
        {"Escape", "\x1b", true},
        {"Escape pressed twice", "\x1b\x1b", true},
        {"up arrow", "\x1b[A", false},
        {"up arrow, application mode", "\x1bOA", false},
        {"F1", "\x1bOP", false},
        {"F5", "\x1b[15~", false},
        {"Ctrl+Right", "\x1b[1;5C", false},
        {"Alt+x", "\x1bx", false},
        {"plain keys", "q \r", false},
        {"arrow, then Escape", "\x1b[D\x1b", true},
    };
    for (const auto& c : cases) {
        EscapeDetector detector;
        EXPECT_EQ(escapeSeen(detector, c.bytes, 1000, 1000 + EscapeDetector::kLoneEscapeMs), c.escape) << c.name;
    }
}

TEST(EscapeKey, WaitsBrieflyForTheRestOfASequence) {
    EscapeDetector detector;
    EXPECT_FALSE(escapeSeen(detector, "\x1b", 0, EscapeDetector::kLoneEscapeMs - 1));
    // The rest of an arrow key arriving late still makes it an arrow key.
    EXPECT_FALSE(escapeSeen(detector, "[B", 50, 500));
    EXPECT_FALSE(escapeSeen(detector, "\x1b", 600, 650));
    EXPECT_TRUE(detector.loneEscape(700));
}

} // namespace
} // namespace velmora
