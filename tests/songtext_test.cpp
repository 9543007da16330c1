// The text song format: compile, dump and the round trip between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/songtext/song_text.h"

namespace {

using velmora::songtext::compileSong;
using velmora::songtext::compileSongFile;
using velmora::songtext::dumpImage;

const std::string kExample = std::string(VELMORA_SOURCE_DIR) + "/songs/examples/example.txt";

// Dump, then build the dump: the bytes must come back unchanged.
void expectRoundTrip(const std::vector<uint8_t>& image) {
    std::string text, error;
    ASSERT_TRUE(dumpImage(image, &text, &error)) << error;
    std::vector<uint8_t> rebuilt;
    ASSERT_TRUE(compileSong(text, "dump.txt", "", &rebuilt, &error)) << error << "\n" << text;
    EXPECT_EQ(rebuilt, image) << text;
}

TEST(SongTextExample, BuildsRendersAndRoundTrips) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(compileSongFile(kExample, &image, &error)) << error;
    expectRoundTrip(image);
    const std::vector<int16_t> pcm = velmora::test::renderPcm(image);
    ASSERT_FALSE(pcm.empty());
    int peak = 0;
    for (int16_t s : pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 1000);
}

} // namespace
