// Live playback end to end on a real sound server: a PulseAudio daemon with a
// null sink (which plays at real speed), ALSA's default device pointed at it,
// the program in a pseudo-terminal, the sink's monitor recorded with parec.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "format/device_kinds.h"
#include "tests/support/test_support.h"
#include "tools/songbuilder/song_builder.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kVelmora = std::string(VELMORA_BINARY_DIR) + "/tools/velmora";
const std::string kCompo = std::string(VELMORA_BINARY_DIR) + "/player/velmora-compo";

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        rest = rest.substr(colon + 1);
    }
    return false;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts argv[0] (searched on PATH) with the given descriptors as 0, 1, 2.
// With `terminal` the child gets a session of its own whose controlling
// terminal is that descriptor.
pid_t spawn(const std::vector<std::string>& args, int in, int out, int err, int terminal = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (terminal >= 0) {
        setsid();
        ioctl(terminal, TIOCSCTTY, 0);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Waits up to `seconds` for the child; its wait status, or -1 if it is still running.
int waitFor(pid_t pid, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (Clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void endProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (waitFor(pid, 3.0) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// A song whose devices draw no random numbers while rendering: one PolySynth
// playing a tune over rows of alternating length (130 and 142 bpm).
std::vector<uint8_t> tuneImage(int32_t rows, uint8_t gain = 200) {
    builder::SongPlan song = builder::swingSkeleton(rows);
    builder::DevicePlan synth;
    synth.kind = kind::PolySynth;
    synth.channels = 1;
    synth.firstRow = 0;
    synth.lastRow = static_cast<uint16_t>(rows);
    const int width = builder::rowWidth(kind::PolySynth, 1);
    synth.rows.assign(static_cast<size_t>(rows), builder::keepRow(width));
    synth.rows[0] = {128, 193, 2, 32, 200, 20, 6, 1, 60, 40, 76, 90, 145, 0x41};
    const uint8_t tune[] = {0x41, 0, 0x45, 0x48, 0, 0x4A, 0x51, 255, 0x36, 0x38, 0, 0x43};
    for (int32_t r = 1; r < rows; ++r) synth.rows[static_cast<size_t>(r)][13] = tune[r % 12];
    song.devices.push_back(synth);
    song.routes.push_back({1, 0, gain});
    return builder::buildImage(song);
}

class LivePlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!onPath("pulseaudio") || !onPath("parec")) return;
        char pattern[] = "/tmp/velmora-live-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        mkdir((dir_ + "/run").c_str(), 0700);
        // A server of our own, reachable only through its socket, and ALSA's
        // default device routed to it through the pulse plugin.
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (dir_ + "/client.conf").c_str(), 1);
        writeFile(dir_ + "/client.conf", "autospawn = no\n");
        writeFile(dir_ + "/.asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
        const int log = open((dir_ + "/pulseaudio.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int devnull = open("/dev/null", O_RDONLY);
        server_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                         "--disable-shm=yes", "--log-target=stderr", "-L",
                         "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1", "-L",
                         "module-null-sink sink_name=velmora rate=44100 channels=2 format=s16le"},
                        devnull, log, log);
        close(log);
        close(devnull);
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end && !ready_) {
            ready_ = std::system("pactl info >/dev/null 2>&1") == 0;
            if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    static void TearDownTestSuite() {
        endProcess(server_);
        server_ = 0;
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    void SetUp() override {
        if (!onPath("pulseaudio") || !onPath("parec")) GTEST_SKIP() << "PulseAudio is not installed";
        ASSERT_TRUE(ready_) << "the sound server did not start:\n" << readFile(dir_ + "/pulseaudio.log");
    }

    struct Run {
        int status = -1;
        std::string screen; // what the program wrote to the terminal
        std::string errors; // its standard error
        termios before = {}, during = {}, after = {};
    };

    // Runs the program on a fresh pseudo-terminal; after `seconds` sends `keys`
    // (if any) through it and `signal` (if any) to the program, then waits
    // for it to end.
    static Run runInTerminal(const std::vector<std::string>& args, double seconds, const std::string& keys,
                             int signal = 0, const std::vector<std::pair<double, std::string>>& earlyKeys = {}) {
        Run run;
        int master = -1, slave = -1;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        tcgetattr(slave, &run.before);
        const std::string errorsPath = dir_ + "/stderr.txt";
        const int err = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const auto start = Clock::now();
        const pid_t pid = spawn(args, slave, slave, err, slave);
        close(err);
        auto drain = [&](double untilSeconds) {
            for (;;) {
                const double left = untilSeconds - std::chrono::duration<double>(Clock::now() - start).count();
                if (left <= 0) return;
                pollfd p = {master, POLLIN, 0};
                if (poll(&p, 1, static_cast<int>(left * 1000) + 1) > 0 && (p.revents & POLLIN)) {
                    char buffer[4096];
                    const ssize_t n = read(master, buffer, sizeof buffer);
                    if (n > 0) run.screen.append(buffer, static_cast<size_t>(n));
                }
            }
        };
        for (const auto& [at, text] : earlyKeys) {
            drain(at);
            EXPECT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
        drain(seconds);
        tcgetattr(slave, &run.during);
        if (!keys.empty()) {
            EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        }
        if (signal) kill(pid, signal);
        for (int i = 0; i < 100 && run.status == -1; ++i) {
            drain(std::chrono::duration<double>(Clock::now() - start).count() + 0.05);
            run.status = waitFor(pid, 0.0);
        }
        if (run.status == -1) {
            ADD_FAILURE() << "the program did not end";
            kill(pid, SIGKILL);
            waitpid(pid, &run.status, 0);
        }
        drain(std::chrono::duration<double>(Clock::now() - start).count() + 0.05);
        tcgetattr(slave, &run.after);
        close(master);
        close(slave);
        run.errors = readFile(errorsPath);
        return run;
    }

    static std::string dir_;
    static pid_t server_;
    static bool ready_;
};

std::string LivePlayback::dir_;
pid_t LivePlayback::server_ = 0;
bool LivePlayback::ready_ = false;

void expectSameTerminal(const termios& a, const termios& b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    for (int i = 0; i < NCCS; ++i) EXPECT_EQ(a.c_cc[i], b.c_cc[i]) << "control character " << i;
}

// Every position line is "%8d [%02d:%02d]\r" with minutes and seconds that
// belong to its milliseconds; returns the last milliseconds shown.
int checkPositionLines(const std::string& screen) {
    const std::regex line("([ 0-9]{8}) \\[([0-9]{2,}):([0-9]{2})\\]\r");
    int lines = 0, last = -1;
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(" *[0-9]+"))) << m[1];
        const int ms = std::stoi(m[1].str());
        EXPECT_EQ(std::stoi(m[2].str()), ms / 60000);
        EXPECT_EQ(std::stoi(m[3].str()), (ms / 1000) % 60);
        last = ms;
        ++lines;
    }
    EXPECT_GT(lines, 100);
    // Nothing but position lines reaches the terminal.
    EXPECT_TRUE(std::regex_replace(screen, line, "").empty()) << screen.substr(0, 200);
    return last;
}

std::vector<int16_t> readPcm(const std::string& path) {
    const std::string bytes = readFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

// Where in the recording (in frames) the rendered song starts: the lag of the
// best correlation near the first frames that carry sound.
int64_t findSongStart(const std::vector<int16_t>& recorded, const std::vector<int16_t>& rendered) {
    auto firstSound = [](const std::vector<int16_t>& pcm) -> int64_t {
        for (size_t i = 0; i < pcm.size(); ++i)
            if (std::abs(static_cast<int>(pcm[i])) > 200) return static_cast<int64_t>(i / 2);
        return -1;
    };
    const int64_t inRecording = firstSound(recorded), inRender = firstSound(rendered);
    if (inRecording < 0 || inRender < 0) return -1;
    const int64_t guess = inRecording - inRender;
    const int64_t window = 22050;
    int64_t best = -1;
    double bestScore = -1e300;
    for (int64_t lag = std::max<int64_t>(0, guess - 512); lag <= guess + 512; ++lag) {
        double score = 0;
        for (int64_t i = 0; i < window && 2 * (lag + i) + 1 < static_cast<int64_t>(recorded.size()); ++i)
            for (int c = 0; c < 2; ++c)
                score += static_cast<double>(recorded[static_cast<size_t>(2 * (lag + i) + c)]) *
                         static_cast<double>(rendered[static_cast<size_t>(2 * i + c)]);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

TEST_F(LivePlayback, PlaysTheSongAsRenderedOfflineAndStopsOnEscape) {
    const std::vector<uint8_t> image = tuneImage(64);
    const std::string songPath = dir_ + "/tune.bin";
    writeFile(songPath, std::string(image.begin(), image.end()));
    const std::vector<int16_t> rendered = test::renderPcm(image);
    ASSERT_FALSE(rendered.empty());

    const std::string recordingPath = dir_ + "/recording.raw";
    const int recording = open(recordingPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int devnull = open("/dev/null", O_RDWR);
    const pid_t recorder = spawn({"parec", "-d", "velmora.monitor", "--format=s16le", "--rate=44100", "--channels=2",
                                  "--raw", "--latency-msec=20"},
                                 devnull, recording, devnull);
    close(recording);
    close(devnull);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Arrow and function keys do not stop playback; Escape alone does.
    // The null sink may take a second or so to start pulling frames; the
    // ring's first two seconds of silence cover some of that.
    const Run run = runInTerminal({kVelmora, "play", songPath}, 8.0, "\x1b", 0,
                                  {{3.0, "\x1b[A"}, {3.5, "\x1bOP"}, {4.0, "\x1b[15~"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    endProcess(recorder);

    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.during.c_lflag & (ICANON | ECHO), 0u) << "not in raw mode while playing";
    expectSameTerminal(run.before, run.after);
    // Some 4 to 6 s of the song had been heard when Escape was pressed.
    const int lastMs = checkPositionLines(run.screen);
    EXPECT_GT(lastMs, 3000);
    EXPECT_LT(lastMs, 6500);

    // The recording: silence, the ring's two seconds of silence, then the
    // song from its first frame on, as rendered offline.
    const std::vector<int16_t> recorded = readPcm(recordingPath);
    const int64_t start = findSongStart(recorded, rendered);
    ASSERT_GE(start, 0) << "no sound recorded (" << recorded.size() / 2 << " frames)";
    // Compared up to shortly before the position shown at Escape: the frames
    // after it were dropped when playback stopped.
    const int64_t heard = static_cast<int64_t>(lastMs) * 441 / 10 - 30870;
    const int64_t available = static_cast<int64_t>(recorded.size() / 2) - start;
    const int64_t frames = std::min({available, heard, static_cast<int64_t>(rendered.size() / 2)});
    ASSERT_GE(frames, 3 * 44100) << "less than three seconds of the song recorded";
    double signal = 0, difference = 0;
    int64_t firstDifferent = -1;
    for (int64_t i = 0; i < 2 * frames; ++i) {
        const double want = rendered[static_cast<size_t>(i)];
        const double got = recorded[static_cast<size_t>(2 * start + i)];
        signal += want * want;
        difference += (got - want) * (got - want);
        if (firstDifferent < 0 && std::fabs(got - want) > 64) firstDifferent = i / 2;
    }
    const double ratioDb = difference == 0 ? 999.0 : 10.0 * std::log10(signal / difference);
    EXPECT_GE(ratioDb, 40.0) << "over " << frames << " frames; first differing frame " << firstDifferent;
    std::printf("song start in recording at frame %lld, %.2f s compared, signal/difference %.1f dB\n",
                static_cast<long long>(start), static_cast<double>(frames) / 44100.0, ratioDb);
}

TEST_F(LivePlayback, StopSignalsEndPlaybackCleanly) {
    const std::vector<uint8_t> image = tuneImage(16);
    const std::string songPath = dir_ + "/short.bin";
    writeFile(songPath, std::string(image.begin(), image.end()));
    for (int signal : {SIGTERM, SIGINT}) {
        const Run run = runInTerminal({kVelmora, "play", songPath}, 1.0, "", signal);
        ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << signal << ": status " << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.errors;
        expectSameTerminal(run.before, run.after);
    }
}

TEST_F(LivePlayback, NoSoundDeviceIsReportedAfterTheBanner) {
    const std::string out = dir_ + "/out.txt", err = dir_ + "/err.txt";
    // A device name that does not exist, and a server that is not there.
    const std::string missingServer = "PULSE_SERVER=unix:" + dir_ + "/missing";
    const struct {
        std::string command;
        std::string banner;
        std::string prefix;
    } cases[] = {
        {"'" + kVelmora + "' play '" + dir_ + "/tune.bin' --device velmora-no-such-device", "", "velmora play: "},
        {missingServer + " '" + kCompo + "'",
         "\n \"...Velmora\" (Compo Version)\n by Marnek / Ostrelle\n Tarnholm 2022\n\n", ""},
    };
    writeFile(dir_ + "/tune.bin", [] {
        const std::vector<uint8_t> image = tuneImage(4);
        return std::string(image.begin(), image.end());
    }());
    for (const auto& c : cases) {
        const int status = std::system((c.command + " </dev/null >'" + out + "' 2>'" + err + "'").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.command;
        EXPECT_NE(WEXITSTATUS(status), 0) << c.command;
        EXPECT_EQ(readFile(out), c.banner) << c.command;
        const std::string errors = readFile(err);
        EXPECT_TRUE(std::regex_match(errors, std::regex(c.prefix + "no sound device: [^\n]+\n")))
            << c.command << ": " << errors;
    }
}

// Starts parec on the null sink's monitor, writing raw frames to `path`.
pid_t startRecorder(const std::string& path) {
    const int recording = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int devnull = open("/dev/null", O_RDWR);
    const pid_t recorder = spawn({"parec", "-d", "velmora.monitor", "--format=s16le", "--rate=44100", "--channels=2",
                                  "--raw", "--latency-msec=20"},
                                 devnull, recording, devnull);
    close(recording);
    close(devnull);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return recorder;
}

// Signal to difference ratio of the recording against `expected` from the
// song's first sound on, over `frames` at most; fails the test when less
// than three seconds can be compared.
double recordingMatchDb(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected, int64_t frames) {
    const int64_t start = findSongStart(recorded, expected);
    EXPECT_GE(start, 0) << "no sound recorded (" << recorded.size() / 2 << " frames)";
    if (start < 0) return 0.0;
    frames = std::min(
        {frames, static_cast<int64_t>(recorded.size() / 2) - start, static_cast<int64_t>(expected.size() / 2)});
    EXPECT_GE(frames, 3 * 44100) << "less than three seconds of the song recorded";
    double signal = 0, difference = 0;
    for (int64_t i = 0; i < 2 * frames; ++i) {
        const double want = expected[static_cast<size_t>(i)];
        const double got = recorded[static_cast<size_t>(2 * start + i)];
        signal += want * want;
        difference += (got - want) * (got - want);
    }
    return difference == 0 ? 999.0 : 10.0 * std::log10(signal / difference);
}

// Rows of tuneImage's swing: 5088 and 4658 frames, alternating.
int64_t swingRowStart(int64_t row) { return row / 2 * 9746 + (row % 2) * 5088; }

TEST_F(LivePlayback, PlaysFromTheRowGivenAsRenderedOffline) {
    const std::vector<uint8_t> image = tuneImage(128);
    const std::string songPath = dir_ + "/from.bin";
    writeFile(songPath, std::string(image.begin(), image.end()));
    const std::vector<int16_t> rendered = test::renderPcm(image);
    const int64_t startFrame = swingRowStart(32);
    ASSERT_GT(rendered.size(), static_cast<size_t>(2 * startFrame));
    const std::vector<int16_t> tail(rendered.begin() + 2 * startFrame, rendered.end());
    const int startMs = static_cast<int>(startFrame * 10 / 441);

    const std::string recordingPath = dir_ + "/from.raw";
    const pid_t recorder = startRecorder(recordingPath);
    // 0:03.6 lies in row 32 (3535.9 to 3651.3 ms).
    // Nine seconds: the skip, the ring's two seconds of silence and more than
    // three seconds of the song, even on a busy machine.
    const Run run = runInTerminal({kVelmora, "play", songPath, "--from", "0:03.6"}, 9.0, "\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    endProcess(recorder);

    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    expectSameTerminal(run.before, run.after);
    // The line counts from the row's time: it shows that while the ring's
    // first two seconds of silence play, then goes on.
    const int lastMs = checkPositionLines(run.screen);
    std::smatch first;
    ASSERT_TRUE(std::regex_search(run.screen, first, std::regex(" *([0-9]+) \\[")));
    EXPECT_EQ(std::stoi(first[1].str()), startMs);
    EXPECT_GT(lastMs, startMs + 2500);
    EXPECT_LT(lastMs, startMs + 7500);

    // What is heard is the offline render from the row's first frame on.
    const int64_t heard = static_cast<int64_t>(lastMs - startMs) * 441 / 10 - 30870;
    const double ratioDb = recordingMatchDb(readPcm(recordingPath), tail, heard);
    EXPECT_GE(ratioDb, 40.0);
}

TEST_F(LivePlayback, TheFeedersThreadsDoNotChangeTheSound) {
    const std::vector<uint8_t> image = tuneImage(64);
    const std::string songPath = dir_ + "/threads.bin";
    writeFile(songPath, std::string(image.begin(), image.end()));
    const std::string recordingPath = dir_ + "/threads.raw";
    const pid_t recorder = startRecorder(recordingPath);
    // The ring's two seconds of silence and more than three of the song.
    const Run run = runInTerminal({kVelmora, "play", songPath, "--threads", "2"}, 7.5, "", SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    endProcess(recorder);

    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.errors;
    const int lastMs = checkPositionLines(run.screen);
    const int64_t heard = static_cast<int64_t>(lastMs) * 441 / 10 - 30870;
    EXPECT_GE(recordingMatchDb(readPcm(recordingPath), test::renderPcm(image), heard), 40.0);
}

// The last position the line showed (written to a file: no terminal).
int lastPositionMs(const std::string& output) {
    const std::regex line("([ 0-9]{8}) \\[([0-9]{2,}):([0-9]{2})\\]\r");
    int last = -1;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        last = std::stoi((*it)[1].str());
    return last;
}

// Waits up to `seconds` for the line that reports a new version in the
// file; the row it names, or -1.
int64_t waitForReload(const std::string& path, double seconds) {
    const std::regex reloaded("reloaded; playing from row ([0-9]+) \\[[0-9]{2}:[0-9]{2}\\]\n");
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        const std::string text = readFile(path);
        std::smatch match;
        if (std::regex_search(text, match, reloaded)) return std::stoll(match[1].str());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return -1;
}

TEST_F(LivePlayback, WatchPlaysEachNewVersionOnAndReportsOnesThatDoNotLoad) {
    // The second version is the first at a lower gain: the recording shows
    // at which row it took over.
    const std::vector<uint8_t> first = tuneImage(160), second = tuneImage(160, 90);
    const std::vector<int16_t> firstPcm = test::renderPcm(first), secondPcm = test::renderPcm(second);
    ASSERT_EQ(firstPcm.size(), secondPcm.size());
    const struct {
        const char* name;
        bool text;
        std::string brokenError; // after "PATH"
    } formats[] = {
        {"watched.txt", true, ":[0-9]+:[0-9]+: [^\n]+\n"},
        {"watched.bin", false, ": byte [0-9]+: [^\n]+\n"},
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        const std::string path = dir_ + "/" + format.name;
        // Each version as the format has it: song text is the image's dump.
        auto write = [&](const std::vector<uint8_t>& image) {
            if (!format.text) return writeFile(path, std::string(image.begin(), image.end()));
            writeFile(dir_ + "/version.bin", std::string(image.begin(), image.end()));
            ASSERT_EQ(std::system(("'" + kVelmora + "' dump '" + dir_ + "/version.bin' -o '" + path + "'").c_str()), 0);
        };
        write(first);
        const std::string outPath = dir_ + "/watch-out.txt", errPath = dir_ + "/watch-err.txt";
        const std::string recordingPath = dir_ + "/watch.raw";
        const pid_t recorder = startRecorder(recordingPath);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t player = spawn({kVelmora, "play", path, "--watch"}, in, out, err);
        close(in);
        close(out);
        close(err);

        std::this_thread::sleep_for(std::chrono::seconds(3));
        write(second);
        const int64_t row = waitForReload(errPath, 5.0);
        EXPECT_GE(row, 0) << readFile(errPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // A version that does not load is reported once; the last one plays on.
        writeFile(path,
                  format.text ? std::string("this is no song\n") : std::string(first.begin(), first.begin() + 40));
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        EXPECT_EQ(waitFor(player, 0.0), -1) << "playback ended: " << readFile(errPath);
        kill(player, SIGTERM);
        const int status = waitFor(player, 3.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        endProcess(recorder);
        if (status == -1) endProcess(player);
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);

        const std::string errors = readFile(errPath);
        EXPECT_TRUE(
            std::regex_match(errors, std::regex("velmora play: " + path +
                                                ": reloaded; playing from row [0-9]+ \\[[0-9]{2}:[0-9]{2}\\]\n" +
                                                (format.text ? "" : "velmora play: ") + path + format.brokenError)))
            << errors;
        // The first version up to the row named, then the second from there
        // on, as an offline render of each has them.
        ASSERT_GT(row, 4);
        ASSERT_LT(swingRowStart(row), static_cast<int64_t>(firstPcm.size() / 2));
        std::vector<int16_t> expected(firstPcm.begin(), firstPcm.begin() + 2 * swingRowStart(row));
        expected.insert(expected.end(), secondPcm.begin() + 2 * swingRowStart(row), secondPcm.end());
        const int lastMs = lastPositionMs(readFile(outPath));
        EXPECT_GT(lastMs, 4000);
        const int64_t heard = static_cast<int64_t>(lastMs) * 441 / 10 - 30870;
        EXPECT_GT(heard, swingRowStart(row) + 44100) << "the second version was not heard for a second";
        EXPECT_GE(recordingMatchDb(readPcm(recordingPath), expected, heard), 40.0);
    }
}

} // namespace
} // namespace velmora
