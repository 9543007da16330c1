// The velmora tool's command line, run as a user runs it: each command's
// help, missing and unknown arguments, bank files, song text as input,
// directories given as songs and where output goes without -o.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(VELMORA_BINARY_DIR) + "/tools/velmora";

struct RunResult {
    int exitCode = -1;
    std::string out = {};
    std::string err = {};
};

// Runs the tool in `cwd` with `extraEnvironment` ("NAME=value") added.
RunResult runTool(const std::vector<std::string>& args, const fs::path& cwd,
                  const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> argStrings = {kTool};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(extraEnvironment);
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("VELMORA_SYSTEM_DIR=", 0) != 0) environment.emplace_back(*e);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string directory = cwd.string();

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    RunResult result;
    if (pid > 0) {
        test::drainPipes(out[0], err[0], &result.out, &result.err);
    } else {
        ::close(out[0]);
        ::close(err[0]);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Half a second of a granular instrument through a filter: two kinds, one
// gated by its rows and one not, and a song that looks for a bank file.
const char* const kSongText = R"(bpm 120
rowsPerBeat 4
rows 4
device grains GrainSampler
  channels 1
  bank flags 1 rootKey 48 offset 76 loopStart 0 loopEnd 100
  pattern p
    columns note0
            A-3
  end
  order p
end
device f StereoFilter
end
route grains -> f 255
route f -> master 255
)";

// The user's working directory holds the song text in a subdirectory, a
// file that is not a bank, a text with an error on line 3, a directory, and
// the system directory with a bank file (a RIFF file without the wave).
class VelmoraCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "songs");
        fs::create_directories(dir.path() / "empty");
        writeBytes(dir.path() / "songs" / "tune.txt", kSongText);
        writeBytes(dir.path() / "notes.txt", "not a bank\n");
        writeBytes(dir.path() / "songs" / "broken.txt", "bpm 120\nrowsPerBeat 4\ndevice a Bogus\nend\n");
        fs::create_directories(dir.path() / "system" / "drivers");
        writeBytes(dir.path() / "system" / "drivers" / "gm.dls", std::string("RIFF") + std::string(8, '\0'));
    }
    // Runs the tool with the bank in the system directory, or with the
    // environment given.
    RunResult run(const std::vector<std::string>& args, std::vector<std::string> environment = {}) {
        if (environment.empty()) environment = {"VELMORA_SYSTEM_DIR=" + (dir.path() / "system").string()};
        return runTool(args, dir.path(), environment);
    }
    test::TempDir dir{"velmora-command-line"};
};

struct Case {
    std::vector<std::string> args;
    int exitCode = 0;
    std::string out = {}; // a part of standard output
    std::string err = {}; // a part of standard error
    std::string creates = {}; // a file that exists afterwards, relative to the working directory
};

TEST_F(VelmoraCommandLine, AnswersEachInvocationAsDocumented) {
    const std::string noBank = "VELMORA_SYSTEM_DIR=" + (dir.path() / "nowhere").string();
    const std::vector<Case> cases = {
        // Help: top level, per command, "help COMMAND", and --help among other arguments.
        {{"--help"}, 0, "  render   render a song to a WAV file\n  info     show"},
        {{"help"}, 0, "  picture  draw"},
        {{"render", "--help"}, 0, "usage: velmora render SONG [-o OUT.wav]", "", ""},
        {{"info", "--help"}, 0, "usage: velmora info SONG\n"},
        {{"play", "-h"}, 0, "usage: velmora play SONG"},
        {{"build", "--help"}, 0, "Without -o the image goes into the current directory"},
        {{"dump", "--help"}, 0, "Without -o the text goes to standard output."},
        {{"picture", "--help"}, 0, "example:\n  velmora picture "},
        {{"stats", "--help"}, 0, "usage: velmora stats IN.wav"},
        {{"help", "render"}, 0, "Without -o the WAV file goes into the current directory"},
        {{"render", "songs/tune.txt", "-o", "x.wav", "--help"}, 0, "usage: velmora render"},
        {{"help", "frobnicate"}, 2, "", "velmora help: no command 'frobnicate'"},
        {{"help", "render", "info"}, 2, "", "velmora help: one command at a time"},
        {{"frobnicate"}, 2, "", "velmora: unknown command 'frobnicate'"},
        // A missing option argument, unknown options, a missing song.
        {{"render", "songs/tune.txt", "-o"}, 2, "", "velmora render: -o needs a file name\n"},
        {{"render", "songs/tune.txt", "--threads"}, 2, "", "velmora render: --threads needs a number\n"},
        {{"render", "songs/tune.txt", "--bank"}, 2, "", "velmora render: --bank needs a file name\n"},
        {{"play", "songs/tune.txt", "--device"}, 2, "", "velmora play: --device needs a device name\n"},
        {{"play", "songs/tune.txt", "--threads", "0"},
         2,
         "",
         "velmora play: --threads expects a number from 1 to 256, not '0'\n"},
        {{"build", "songs/tune.txt", "--output"}, 2, "", "velmora build: --output needs a file name\n"},
        {{"dump", "x.bin", "-o"}, 2, "", "velmora dump: -o needs a file name\n"},
        {{"picture", "x.wav", "--width"}, 2, "", "velmora picture: --width needs a number of pixels\n"},
        {{"stats", "x.wav", "--song"}, 2, "", "velmora stats: --song needs a song image\n"},
        {{"stats", "x.wav", "--rows", "16x"}, 2, "", "velmora stats: --rows expects a positive number of rows\n"},
        {{"stats", "x.wav", "--window", "2s"}, 2, "", "velmora stats: --window expects seconds from 0.1 to 3600\n"},
        {{"info", "--verbose", "songs/tune.txt"}, 2, "", "velmora info: unknown option --verbose"},
        {{"render", "songs/tune.txt", "--frob"}, 2, "", "velmora render: unknown option --frob"},
        {{"play"}, 2, "", "velmora play: no song given"},
        // Bank files named with --bank are checked; without one, a granular
        // instrument brings one warning naming where the tool looked.
        {{"render", "songs/tune.txt", "--bank", "missing.dls"}, 1, "", "bank file missing.dls: No such file"},
        {{"render", "songs/tune.txt", "--bank", "notes.txt"}, 1, "", "bank file notes.txt: not a RIFF file"},
        {{"play", "songs/tune.txt", "--bank", "empty"}, 1, "", "velmora play: bank file empty: is a directory"},
        {{"stats", "x.wav", "--bank", "notes.txt"}, 1, "", "velmora stats: bank file notes.txt: not a RIFF file"},
        {{"render", "songs/tune.txt", "-o", "warned.wav", noBank},
         0,
         "",
         "velmora render: warning: no bank file (looked for " + (dir.path() / "nowhere/drivers/gm.dls").string() +
             ", " + (dir.path() / "nowhere/drivers/etc/gm.dls").string() + ")",
         "warned.wav"},
        // Song text as input, compiled in memory; compiler errors with file:line.
        {{"info", "songs/tune.txt"},
         0,
         "devices:       2 and the master bus (3 in all)\nby kind:       1 stereo filter, 1 grain sampler\n"},
        {{"info", "songs/tune.txt"}, 0, "StereoFilter       rows always\n"},
        {{"info", "songs/tune.txt"}, 0, "GrainSampler       rows 0..65535\n"},
        {{"render", "songs/broken.txt"}, 1, "", "songs/broken.txt:3:10: expected a device kind"},
        {{"play", "songs/broken.txt"}, 1, "", "songs/broken.txt:3:10: expected a device kind"},
        {{"info", "songs/broken.txt"}, 1, "", "songs/broken.txt:3:10: expected a device kind"},
        // A directory given as a song says so.
        {{"render", "empty"}, 1, "", "velmora render: empty: is a directory\n"},
        {{"info", "empty"}, 1, "", "velmora info: empty: is a directory\n"},
        {{"dump", "empty"}, 1, "", "velmora dump: empty: is a directory\n"},
        {{"build", "empty"}, 1, "", "velmora build: empty: is a directory\n"},
        // Without -o, output lands in the working directory, named after the input.
        {{"build", "songs/tune.txt"}, 0, "", "", "tune.bin"},
        {{"render", "songs/tune.txt"}, 0, "", "", "tune.wav"},
        {{"picture", "tune.wav"}, 0, "", "", "tune.png"},
        // The song is silent without the bank's wave: its loudness reads -inf.
        {{"stats", "tune.wav"}, 0, "  integrated    -inf LUFS\n  range          0.0 LU\n  true peak     -inf dBTP"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args, environment;
        for (const std::string& a : c.args) (a.rfind("VELMORA_", 0) == 0 ? environment : args).push_back(a);
        std::string shown = "velmora";
        for (const std::string& a : args) shown += " " + a;
        SCOPED_TRACE(shown);
        const RunResult result = run(args, environment);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        if (c.exitCode == 0 && c.err.empty()) {
            EXPECT_EQ(result.err, "");
        }
        if (c.exitCode != 0) {
            EXPECT_EQ(result.out, "") << "a failure prints nothing on standard output";
        }
        if (!c.creates.empty()) {
            EXPECT_TRUE(fs::is_regular_file(dir.path() / c.creates)) << c.creates;
        }
    }
    // The build wrote into the working directory, not beside its input.
    EXPECT_FALSE(fs::exists(dir.path() / "songs" / "tune.bin"));
}

TEST_F(VelmoraCommandLine, SongTextRendersAsItsBuiltImage) {
    ASSERT_EQ(run({"build", "songs/tune.txt", "-o", "built.bin"}).exitCode, 0);
    for (const char* song : {"songs/tune.txt", "built.bin"}) {
        const std::string wav = std::string(song) + ".wav";
        const RunResult result = run({"render", song, "-o", fs::path(wav).filename().string()});
        EXPECT_EQ(result.exitCode, 0) << song << ": " << result.err;
    }
    const std::string fromText = readBytes(dir.path() / "tune.txt.wav");
    EXPECT_GT(fromText.size(), 44u);
    EXPECT_EQ(fromText, readBytes(dir.path() / "built.bin.wav"));
}

} // namespace
} // namespace velmora
