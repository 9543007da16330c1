// Starting playback part way into a song: the skipped rows leave the engine
// where an offline render is at that row, and velmora play --from reads
// rows and times and refuses what lies past the song's end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render.h"
#include "format/device_kinds.h"
#include "tests/support/random_song.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_support.h"
#include "tools/songtext/song_text.h"
#include "tools/velmora/play_start.h"

namespace velmora {
namespace {

struct Rendered {
    std::vector<float> floats = {}; // as mixBlock gives them
    std::vector<int16_t> pcm = {}; // as renderSong hands them to its sink
};

// Rows `first` to the song's end, rendered one block per row as renderSong
// renders them, by an engine that skipped the rows before `first` on
// `skipThreads` threads.
Rendered renderFrom(const std::vector<uint8_t>& image, const EngineOptions& options, int32_t first, int skipThreads,
                    int64_t* skippedFrames) {
    Rendered out;
    auto engine = test::loadOrFail(image, options);
    if (!engine) return out;
    engine->setRenderThreads(skipThreads);
    *skippedFrames = skipRows(*engine, first);
    engine->setRenderThreads(1);
    for (int32_t row = first; row < engine->clock().rowCount; ++row) {
        engine->advanceRow();
        const int frames = engine->clock().samplesPerRow;
        const size_t at = out.floats.size();
        out.floats.resize(at + 2 * static_cast<size_t>(frames));
        out.pcm.resize(out.floats.size());
        engine->mixBlock(out.floats.data() + at, frames);
        convertBlock(out.floats.data() + at, out.pcm.data() + at, 2 * frames, engine->clock().masterVolume);
    }
    return out;
}

// Every row from `first` on is what the whole render has there, bit for bit.
void expectSameAfterSkipping(const std::vector<uint8_t>& image, const EngineOptions& options, const std::string& name,
                             bool audible) {
    auto probe = test::loadOrFail(image, options);
    ASSERT_TRUE(probe);
    const std::vector<int64_t> starts = songRowStarts(*probe);
    const int32_t rows = probe->clock().rowCount;
    int64_t none = 0;
    const Rendered whole = renderFrom(image, options, 0, 1, &none);
    ASSERT_EQ(whole.pcm, test::renderPcm(image, options)) << name;
    ASSERT_EQ(static_cast<int64_t>(whole.floats.size()), 2 * starts.back()) << name;
    if (audible) {
        EXPECT_GT(std::count_if(whole.pcm.begin(), whole.pcm.end(), [](int16_t v) { return v != 0; }),
                  static_cast<std::ptrdiff_t>(whole.pcm.size() / 2))
            << name;
    }
    for (const int32_t first : {1, rows / 2, rows - 1}) {
        if (first < 1 || first >= rows) continue;
        int64_t skipped = -1;
        const Rendered rest = renderFrom(image, options, first, 2, &skipped);
        const size_t from = 2 * static_cast<size_t>(starts[static_cast<size_t>(first)]);
        EXPECT_EQ(skipped, starts[static_cast<size_t>(first)]) << name << ", row " << first;
        EXPECT_TRUE(std::equal(rest.floats.begin(), rest.floats.end(), whole.floats.begin() + from, whole.floats.end(),
                               [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }))
            << name << ", from row " << first;
        EXPECT_TRUE(std::equal(rest.pcm.begin(), rest.pcm.end(), whole.pcm.begin() + from, whole.pcm.end()))
            << name << ", from row " << first;
    }
}

TEST(SkipRows, WhatFollowsIsWhatTheOfflineRenderHasThere) {
    // The example song: drums, a GSM sample, a bass and a lead through a
    // delay, a reverb and a compressor, in a swing.
    std::vector<uint8_t> example;
    std::string error;
    ASSERT_TRUE(
        songtext::compileSongFile(std::string(VELMORA_SOURCE_DIR) + "/songs/examples/example.txt", &example, &error))
        << error;
    expectSameAfterSkipping(example, {}, "example", true);

    // Random songs, compared as floats (their 16-bit output is mostly
    // silence): fifteen seeds give device 1 every kind; they change tempo,
    // route against the render order and draw random numbers while
    // rendering.
    test::TempDir dir{"velmora-skip"};
    EngineOptions options;
    options.bankFile = dir.path() / "bank.dls";
    test::RandomSongBank bank;
    const std::vector<int16_t> wave = builder::testBankWave(3000);
    ASSERT_TRUE(builder::writeBankFile(options.bankFile->string(), wave, &bank.bankOffset));
    bank.sampleCount = static_cast<uint32_t>(wave.size());
    for (uint32_t seed = 0; seed < 15; ++seed)
        expectSameAfterSkipping(builder::buildImage(test::randomValidSong(seed, bank)), options,
                                "seed " + std::to_string(seed), false);
}

TEST(SkipRows, ReportsEachRowAndStopsWhenAsked) {
    const std::vector<uint8_t> image = builder::buildImage(builder::swingSkeleton(8));
    auto engine = test::loadOrFail(image);
    ASSERT_TRUE(engine);
    std::vector<int32_t> seen;
    skipRows(*engine, 6, [&](int32_t done, int32_t total) {
        EXPECT_EQ(total, 6);
        seen.push_back(done);
        return done < 3;
    });
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(engine->clock().rowCounter, 3);
    // A further skip goes on from there.
    skipRows(*engine, 2);
    EXPECT_EQ(engine->clock().rowCounter, 5);
}

// Rows of 5088 and 4658 frames, alternating (130 and 142 bpm, 4 rows per beat).
std::vector<int64_t> swingStarts(int rows) {
    std::vector<int64_t> starts = {0};
    for (int r = 0; r < rows; ++r) starts.push_back(starts.back() + (r % 2 == 0 ? 5088 : 4658));
    return starts;
}

TEST(PlayFrom, ReadsRowsAndTimesAndFindsTheirRow) {
    // The row starts come from the image's tempo lanes.
    SongImage song;
    const std::vector<uint8_t> image = builder::buildImage(builder::swingSkeleton(16));
    ASSERT_TRUE(parseImage(image.data(), image.size(), song, nullptr));
    const std::vector<int64_t> starts = songRowStarts(song);
    ASSERT_EQ(starts, swingStarts(16)); // 77968 frames, 1.768 s
    const struct {
        const char* text;
        int32_t row; // -1: past the end
        const char* error;
    } cases[] = {
        {"0", 0, ""},
        {"15", 15, ""},
        {"0015", 15, ""},
        {"16", -1, "--from 16: the song has 16 rows (0 to 15), 0:01.76 long"},
        {"99999999999999999999", -1, "--from 99999999999999999999: the song has 16 rows (0 to 15), 0:01.76 long"},
        {"0:00", 0, ""},
        {"0.1", 0, ""}, // frame 4410
        {"0.116", 1, ""}, // frame 5115, in row 1 (5088 .. 9745)
        {"0:00.2210", 2, ""}, // frame 9746, the first of row 2
        {"00:01.5", 13, ""}, // frame 66150, in row 13 (63564 .. 68221)
        {"1.7679", 15, ""},
        {"1.768", -1, "--from 1.768: the song is 0:01.76 long (16 rows)"},
        {"0:02", -1, "--from 0:02: the song is 0:01.76 long (16 rows)"},
        {"100:00", -1, "--from 100:00: the song is 0:01.76 long (16 rows)"},
    };
    for (const auto& c : cases) {
        tool::PlayStart start;
        ASSERT_TRUE(tool::parsePlayStart(c.text, &start)) << c.text;
        int32_t row = -1;
        std::string error;
        EXPECT_EQ(tool::startRowFor(start, starts, &row, &error), c.row >= 0) << c.text;
        if (c.row >= 0) {
            EXPECT_EQ(row, c.row) << c.text;
        }
        EXPECT_EQ(error, c.error) << c.text;
    }
    for (const char* text : {"", "x", "-1", "+3", "1:5", "1:60", "1:005", ":30", "1:", "1.", ".5", "1:02:03", "1.2.3",
                             "1:3a", "1 ", " 1", "1e3", "0x10"}) {
        tool::PlayStart start;
        EXPECT_FALSE(tool::parsePlayStart(text, &start)) << "'" << text << "'";
    }
}

struct RunResult {
    int exitCode = -1;
    std::string err = {};
};

RunResult runTool(const std::vector<std::string>& args) {
    std::vector<std::string> all = {std::string(VELMORA_BINARY_DIR) + "/tools/velmora"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int input = ::open("/dev/null", O_RDONLY);
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    RunResult result;
    std::string ignored;
    test::drainPipes(out[0], err[0], &ignored, &result.err);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

TEST(PlayFrom, TheToolRefusesWhatItCannotStartAt) {
    test::TempDir dir{"velmora-from"};
    const std::string song = (dir.path() / "song.bin").string();
    {
        const std::vector<uint8_t> image = builder::buildImage(builder::swingSkeleton(16));
        FILE* file = std::fopen(song.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(image.data(), 1, image.size(), file);
        std::fclose(file);
    }
    const std::string help = " (see velmora play --help)\n";
    const struct {
        std::vector<std::string> from;
        int exitCode;
        std::string err; // the start of standard error
    } cases[] = {
        // Accepted: playback then fails for want of the device.
        {{"--from", "15"}, 1, "velmora play: no sound device: "},
        {{"--from", "0:01.5"}, 1, "velmora play: no sound device: "},
        {{"--from", "16"}, 2, "velmora play: --from 16: the song has 16 rows (0 to 15), 0:01.76 long" + help},
        {{"--from", "0:02"}, 2, "velmora play: --from 0:02: the song is 0:01.76 long (16 rows)" + help},
        {{"--from", "1:5"},
         2,
         "velmora play: --from takes a row, M:SS or seconds with a decimal point, not '1:5'" + help},
        {{"--from", "-3"},
         2,
         "velmora play: --from takes a row, M:SS or seconds with a decimal point, not '-3'" + help},
        {{"--from"}, 2, "velmora play: --from needs a row or a time\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"play", song, "--device", "velmora-no-such-device"};
        args.insert(args.end(), c.from.begin(), c.from.end());
        const RunResult run = runTool(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.from.back() << ": " << run.err;
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.from.back();
    }
}

} // namespace
} // namespace velmora
