/*
 * Tests WAV output end to end: the 44-byte header layout, the 60-star progress bar, full renders
 * by the compo program run as a child process, failure paths that must keep an earlier file and
 * leave no temporary one, and the command-line tool's render, errors and limits. Each process test
 * gets a fresh directory from TempDir and launches its binary through run, which returns the exit
 * code and both output streams.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/render.h"
#include "player/wav_writer.h"
#include "tests/support/test_support.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes little-endian, folding from the highest byte down: bytes 00 00 01 00 give 1 <<
// 16 = 65536.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[offset + static_cast<size_t>(i)];
    return v;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmora-wav-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array, not a
        // string literal.
        dir = mkdtemp(pattern);
    }
    // remove_all clears whatever a test left behind, including rendered WAV files.
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program in `cwd`, optionally limiting the size of files it may write.
RunResult run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
              rlim_t fileSizeLimit = RLIM_INFINITY) {
    // The capture files sit in cwd and are deleted before returning, so a test that counts
    // directory entries sees only what the program wrote.
    const fs::path outFile = cwd / ".stdout", errFile = cwd / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        // Exit status 127 marks a child that never reached the program because chdir or execv
        // failed.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::freopen(outFile.c_str(), "w", stdout);
        std::freopen(errFile.c_str(), "w", stderr);
        // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which would kill the child; with it ignored, the
        // write fails with EFBIG instead, and the program gets to report the failure.
        if (fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // execv needs a null-terminated argv whose first entry is the program path itself.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    // A child ended by a signal has no exit status and is reported as -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto out = readAll(outFile), err = readAll(errFile);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    fs::remove(outFile);
    fs::remove(errFile);
    return result;
}

const std::string kCompo = std::string(VELMORA_BINARY_DIR) + "/player/velmora-compo";
const std::string kTool = std::string(VELMORA_BINARY_DIR) + "/tools/velmora";

} // namespace

TEST(WavHeader, TemplateAndPatchedLengths) {
    uint8_t header[kWavHeaderSize];
    // The RIFF size at offset 4 is the data size plus the 36 header bytes after that field:
    // 1344000 + 36 = 1344036. The byte rate 176400 is 44100 Hz × 2 channels × 2 bytes, and the
    // block alignment is 4.
    fillWavHeader(header, 1344000);
    EXPECT_EQ(std::memcmp(header, "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(header + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(std::memcmp(header + 36, "data", 4), 0);
    const std::vector<uint8_t> bytes(header, header + kWavHeaderSize);
    EXPECT_EQ(u32At(bytes, 4), 1344036u);
    EXPECT_EQ(u32At(bytes, 16), 16u);
    EXPECT_EQ(bytes[20] | bytes[21] << 8, 1);
    EXPECT_EQ(bytes[22] | bytes[23] << 8, 2);
    EXPECT_EQ(u32At(bytes, 24), 44100u);
    EXPECT_EQ(u32At(bytes, 28), 176400u);
    EXPECT_EQ(bytes[32] | bytes[33] << 8, 4);
    EXPECT_EQ(bytes[34] | bytes[35] << 8, 16);
    EXPECT_EQ(u32At(bytes, 40), 1344000u);
}

TEST(ProgressBar, SixtyStarsForLongSongsOneStarPerJumpForShortOnes) {
    const struct {
        int32_t rows;
        int expectedStars;
    } cases[] = {{2160, 60}, {60, 60}, {61, 60}, {7, 7}, {1, 1}};
    for (const auto& c : cases) {
        std::string out;
        ProgressBar bar(c.rows, [&](char ch) { out.push_back(ch); });
        bar.start();
        const std::string empty = " Rendering WAV [" + std::string(60, '.') + "]\r Rendering WAV [";
        ASSERT_EQ(out, empty);
        std::vector<int> starRows;
        // A row counts as having drawn a star when its blockDone call grew the output. With 2160
        // rows, a star appears every 2160 / 60 = 36 rows; with 7 rows, every row draws one.
        for (int32_t r = 1; r <= c.rows; ++r) {
            const size_t before = out.size();
            bar.blockDone();
            if (out.size() > before) starRows.push_back(r);
        }
        EXPECT_EQ(static_cast<int>(starRows.size()), c.expectedStars) << c.rows << " rows";
        // Even when fewer than 60 stars were printed, starsShown reports the full 60 once every
        // row is done.
        EXPECT_EQ(bar.starsShown(), 60);
        EXPECT_EQ(out.substr(empty.size()), std::string(starRows.size(), '*'));
        if (c.rows == 2160) {
            EXPECT_EQ(starRows[1] - starRows[0], 36);
        }
    }
}

TEST_F(TempDir, ProgramRendersTheWholeSongAndReplacesAnOldFile) {
    const fs::path wav = dir / "marnek_-_velmora_(compo_version).wav";
    // The stale content must be overwritten rather than appended to, or the size checks below
    // would not match.
    std::ofstream(wav) << "old";
    const RunResult r = run(kCompo, {"-render"}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\n \"...Velmora\" (Compo Version)\n by Marnek / Ostrelle\n Tarnholm 2022\n\n", 0), 0u);
    EXPECT_NE(r.out.find(std::string(60, '*')), std::string::npos);
    const std::vector<uint8_t> bytes = readAll(wav);
    ASSERT_GE(bytes.size(), 44u);
    // 2160 rows alternating 130 and 142 bpm at 4 rows per beat.
    const uint32_t frames = 1080u * (2646000u / 520u) + 1080u * (2646000u / 568u);
    // Each row lasts 44100 × 60 / (bpm × 4) frames, truncated per row: 5088 at 130 bpm and 4658 at
    // 142. That gives 10525680 frames in all, and at 4 bytes per stereo 16-bit frame, 42102720
    // data bytes.
    EXPECT_EQ(u32At(bytes, 40), 4 * frames);
    EXPECT_EQ(u32At(bytes, 4), 4 * frames + 36);
    EXPECT_EQ(bytes.size(), 44u + 4 * frames);
    // Nothing but the final file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TempDir, WriteFailureIsReportedAndKeepsTheEarlierFile) {
    const fs::path wav = dir / "marnek_-_velmora_(compo_version).wav";
    std::ofstream(wav) << "earlier good render";
    // A limit of 100000 bytes is far below the roughly 42 MB of a full render, so the write fails
    // partway through.
    const RunResult r = run(kCompo, {"-render"}, dir, 100000);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("marnek_-_velmora_(compo_version).wav"), std::string::npos) << r.err;
    const std::vector<uint8_t> bytes = readAll(wav);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier good render");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TempDir, UncreatableFileIsAnError) {
    // The engine is built in-process from a four-row skeleton song, and renderToWav is called
    // directly rather than through a program.
    auto engine = test::loadOrFail(builder::buildImage(builder::swingSkeleton(4)));
    const WavResult result = renderToWav(*engine, dir / "missing" / "out.wav", {});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("out.wav"), std::string::npos);
    // A directory in the way of the final name: the render fails and leaves no temporary file.
    fs::create_directory(dir / "taken.wav");
    const WavResult blocked = renderToWav(*engine, dir / "taken.wav", {});
    EXPECT_FALSE(blocked.ok);
    // The single remaining entry is taken.wav itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TempDir, ToolRenderIsBitIdenticalToTheProgram) {
    // The program writes its fixed-name WAV into dir first; the tool's output must then match it
    // byte for byte.
    ASSERT_EQ(run(kCompo, {"-render"}, dir).exitCode, 0);
    const std::string song = std::string(VELMORA_SOURCE_DIR) + "/songs/velmora-compo.bin";
    const RunResult r = run(kTool, {"render", song, "-o", "tool.wav"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> wav = readAll(dir / "marnek_-_velmora_(compo_version).wav");
    EXPECT_EQ(readAll(dir / "tool.wav"), wav);

    // The whole stand-in has been rendered here, so its DC offset is measured
    // here too (songs_test holds the final version to the same limit): no
    // second may carry more than 0.005 of full scale. An image dropped into
    // songs/ in place of the stand-in is not held to it.
    if (readAll(song) != readAll(std::string(VELMORA_BINARY_DIR) + "/songs/velmora-compo.bin")) return;
    const size_t header = kWavHeaderSize;
    ASSERT_GT(wav.size(), header);
    // The bytes after the header are little-endian int16 samples; pcm.size() / 2 is the frame
    // count of the interleaved stereo data.
    std::vector<int16_t> pcm((wav.size() - header) / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(wav[header + 2 * i] | wav[header + 2 * i + 1] << 8);
    EXPECT_LE(test::maxDcOffset(pcm.data(), pcm.size() / 2, 44100), 0.005);
}

TEST_F(TempDir, ToolRejectsMalformedFilesWithTheOffset) {
    std::ofstream(dir / "short.bin", std::ios::binary) << "VLMR\x8e\x04";
    const RunResult r = run(kTool, {"info", "short.bin"}, dir);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("byte 0: image ends inside song header"), std::string::npos) << r.err;
    const RunResult missing = run(kTool, {"render", "nothing.bin"}, dir);
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("nothing.bin"), std::string::npos);
    // Help exits with 0 and an unknown command with 2, a code distinct from the failures above.
    EXPECT_EQ(run(kTool, {"--help"}, dir).exitCode, 0);
    EXPECT_EQ(run(kTool, {"frobnicate"}, dir).exitCode, 2);
}

TEST_F(TempDir, ToolRefusesSongsOutsideTheEnginesLimits) {
    // The added device gets index 1 because buildImage puts the master bus at index 0, and the
    // route {1, 0, 255} feeds it into the master. Every byte of its one row is 0, so both commands
    // must stop at device 1, row 0, column 4 with exit code 1.
    builder::SongPlan song = builder::swingSkeleton(4);
    builder::DevicePlan delay;
    delay.kind = 5;
    delay.rows = {std::vector<uint8_t>(10, 0)}; // delay byte 0
    song.devices.push_back(delay);
    song.routes.push_back({1, 0, 255});
    const std::vector<uint8_t> image = builder::buildImage(song);
    std::ofstream(dir / "bad.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    for (const char* command : {"render", "info"}) {
        const RunResult r = run(kTool, {command, "bad.bin"}, dir);
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_NE(r.err.find("device 1, row 0, column 4: delayLeft is 0"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "bad.wav"));
}
