// Where the velmora tool and the programs write: what each kind of target is
// left as, the bytes it receives, its mode and the exit code; every writer
// through the same rules; the render thread count; interrupted renders.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "player/wav_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Programs are run by absolute path built from build-time directory macros, because execv in
// startChild does not search PATH.
const std::string kTool = std::string(VELMORA_BINARY_DIR) + "/tools/velmora";
const std::string kCompo = std::string(VELMORA_BINARY_DIR) + "/player/velmora-compo";
const std::string kCompoImage = std::string(VELMORA_SOURCE_DIR) + "/songs/velmora-compo.bin";
// Put into targets before a run so that a refused, failed or interrupted run can be told apart
// from a completed one: these exact bytes must still be there.
const std::string kOldBytes = "an earlier render\n";

// Reads to end of file; a path that cannot be opened gives an empty string. On a FIFO it blocks
// until a writer has opened and then closed it, which the reader thread relies on.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates; the temporary stream is flushed and closed at the end of the statement, so
// the bytes are on disk when the next line runs.
void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A drum into the master bus: twelve rows, quick to render and not silent.
std::string smallSongImage() {
    builder::DevicePlan drum;
    drum.kind = 1; // the drum generator
    drum.lastRow = 100;
    drum.rows = {{40, 20, 30, 0, 60, 128, 50, 128, 100, 0, 100, 0, 100, 0, 254, 200, 120}};
    // The image is returned as a byte string because that is the form written to song.bin and
    // compared against the tool's output.
    const std::vector<uint8_t> image = builder::buildImage(test::singleDeviceSong(drum, 12));
    return std::string(image.begin(), image.end());
}

// The WAV file of that song as it must arrive at every target: the header
// with the final lengths, then the samples.
const std::string& referenceWav() {
    // Built once, on the first call, and shared by every case. The samples come from an in-process
    // render, so each target check compares the tool's output with it; each sample is 16 bits, so
    // N samples give a data length of 2N bytes and a file of kWavHeaderSize + 2N bytes.
    static const std::string bytes = [] {
        const std::string image = smallSongImage();
        const std::vector<int16_t> pcm = test::renderPcm(std::vector<uint8_t>(image.begin(), image.end()));
        uint8_t header[kWavHeaderSize];
        fillWavHeader(header, static_cast<uint32_t>(pcm.size() * 2));
        std::string wav(reinterpret_cast<const char*>(header), kWavHeaderSize);
        wav.append(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
        return wav;
    }();
    return bytes;
}

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The unprivileged user the tests switch to when they run as root.
bool nobodyUser(User* user) {
    // Returns false when the system has no such user; startChild then refuses to fork and
    // giveToNobody fails the test.
    const passwd* entry = ::getpwnam("nobody");
    if (!entry) return false;
    *user = {entry->pw_uid, entry->pw_gid};
    return true;
}

// Settings for one child: the directory it runs in, whether it drops to the unprivileged user, an
// address-space limit applied only when finite, and an optional descriptor for its stderr.
struct ChildOptions {
    fs::path cwd = {};
    bool asNobody = false;
    rlim_t addressSpace = RLIM_INFINITY;
    int stderrFd = -1; // the child's stderr when set (a terminal), else captured
};

struct RunResult {
    int status = 0;
    std::string out = {};
    std::string err = {};
    // A child ended by a signal gives -1, so it never matches an expected code of 0, 1 or 2.
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Starts `args` with what a user's shell gives a command: default signal
// dispositions, nothing blocked, umask 022. Everything the child needs is
// prepared before fork (the parent may have other threads).
pid_t startChild(const std::vector<std::string>& args, const ChildOptions& options, int stdoutFd, int stderrFd) {
    // The pointers point into `args`, whose strings stay alive through exec; building them after
    // fork could allocate in the child while another thread of the parent holds the allocator's
    // lock.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    User nobody;
    // Fails before forking, so no child exists to be waited for.
    if (options.asNobody && !nobodyUser(&nobody)) return -1;
    const std::string cwd = options.cwd.string();
    // The parent gets the child's pid (or -1 when fork fails) and returns at once; only the child
    // continues below.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Setup failures end the child with _exit(127), which skips exit handlers and does not flush
    // stdio buffers copied from the parent; 127 is none of the codes the tests expect.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // dup2 clears close-on-exec on descriptors 1 and 2, so they survive exec while the O_CLOEXEC
    // pipe ends they were copied from are closed.
    if (::dup2(stdoutFd, 1) < 0 || ::dup2(stderrFd, 2) < 0) ::_exit(127);
    // Ignored dispositions are inherited across exec; resetting them makes the interrupt tests see
    // the child killed by the signal and a broken stdout behave as it would from a shell.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::umask(022);
    if (options.addressSpace != RLIM_INFINITY) {
        // Thread stacks of a known size, and room for the process but not for 256 of them.
        const rlimit stack{8u << 20, 8u << 20};
        const rlimit space{options.addressSpace, options.addressSpace};
        if (::setrlimit(RLIMIT_STACK, &stack) != 0 || ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(127);
    }
    // Groups are dropped and the gid set before setuid, because once the uid is no longer root the
    // process may not change them.
    if (options.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody.gid) != 0 || ::setuid(nobody.uid) != 0))
        ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Runs a command to completion, capturing stdout and, unless a descriptor is given, stderr.
RunResult run(const std::vector<std::string>& args, const ChildOptions& options) {
    int out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the executed program; otherwise the child
    // would hold its own pipe open and the reads below would never see end of file.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t pid = startChild(args, options, out[1], options.stderrFd >= 0 ? options.stderrFd : err[1]);
    ::close(out[1]);
    ::close(err[1]);
    RunResult result;
    if (pid > 0) {
        // Drained before waitpid: a child writing more than a pipe holds would block until read,
        // and waiting first would hang both.
        test::drainPipes(out[0], err[0], &result.out, &result.err);
    } else {
        ::close(out[0]);
        ::close(err[0]);
    }
    if (pid > 0) ::waitpid(pid, &result.status, 0);
    return result;
}

// Every name under `dir` (hidden ones too), relative to it.
std::set<std::string> listing(const fs::path& dir) {
    // Recursive and sorted, with hidden names included, so a leftover dot-named temporary file
    // anywhere under the directory shows up in a comparison.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(entry.path().lexically_relative(dir).string());
    return names;
}

bool devicesAllowedIn(const fs::path& dir) {
    struct statvfs info = {};
    // Device nodes on a file system mounted nodev cannot be opened, so the character-device cases
    // skip there.
    return ::statvfs(dir.c_str(), &info) == 0 && !(info.f_flag & ST_NODEV);
}

// ---------------------------------------------------------------------------
// velmora render -o TARGET, one kind of target per case.

enum class Received { Render, Old, Unchecked };

// One row of the table: how to make the target and what the run must leave behind.
struct TargetCase {
    const char* name;
    // Makes the target in `dir` (the song image is there as song.bin) and
    // returns the -o argument.
    std::string (*prepare)(const fs::path& dir);
    bool needsRoot; // mknod, chown, or switching to another user
    bool asNobody; // the tool runs as an unprivileged user
    int exitCode;
    mode_t typeLeft; // what lstat shows at the path afterwards (0: nothing)
    Received received; // what the target holds (or its reader got) afterwards
    mode_t permissions; // of the file at the path, links followed (0: unchecked)
    bool ownedByNobody; // the file keeps its owner, another user
    const char* reason; // in the message when refused
};

// Lets googletest print a case by its name instead of its raw bytes.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

// The mode is set with chmod after writing, so the umask cannot narrow it.
void makeFile(const fs::path& path, mode_t mode) {
    writeBytes(path, kOldBytes);
    ::chmod(path.c_str(), mode);
}

void giveToNobody(const fs::path& path) {
    User nobody;
    ASSERT_TRUE(nobodyUser(&nobody));
    // An ASSERT here only leaves this helper; the failure is still recorded for the test that
    // called prepare.
    ASSERT_EQ(::chown(path.c_str(), nobody.uid, nobody.gid), 0) << path;
}

// mkfifo and mknod below are followed by chmod because the umask masks the mode given at creation.
const TargetCase kTargetCases[] = {
    {"RegularFileKeepsItsMode",
     [](const fs::path& dir) {
         makeFile(dir / "out.wav", 0600);
         return std::string("out.wav");
     },
     false, false, 0, S_IFREG, Received::Render, 0600, false, ""},
    {"MissingFileIsCreated", [](const fs::path&) { return std::string("new.wav"); }, false, false, 0, S_IFREG,
     Received::Render, 0644, false, ""},
    {"SymlinkIsFollowedAndStaysALink",
     [](const fs::path& dir) {
         makeFile(dir / "real.wav", 0640);
         fs::create_symlink("real.wav", dir / "link.wav");
         return std::string("link.wav");
     },
     false, false, 0, S_IFLNK, Received::Render, 0640, false, ""},
    {"FifoWithAReader",
     [](const fs::path& dir) {
         ::mkfifo((dir / "stream.fifo").c_str(), 0644);
         ::chmod((dir / "stream.fifo").c_str(), 0644);
         return std::string("stream.fifo");
     },
     false, false, 0, S_IFIFO, Received::Render, 0644, false, ""},
    {"CharacterDevice",
     [](const fs::path& dir) {
         ::mknod((dir / "null.dev").c_str(), S_IFCHR | 0666, ::makedev(1, 3));
         ::chmod((dir / "null.dev").c_str(), 0666);
         return std::string("null.dev");
     },
     true, false, 0, S_IFCHR, Received::Unchecked, 0666, false, ""},
    {"FullCharacterDeviceIsAnError",
     [](const fs::path& dir) {
         ::mknod((dir / "full.dev").c_str(), S_IFCHR | 0666, ::makedev(1, 7));
         ::chmod((dir / "full.dev").c_str(), 0666);
         return std::string("full.dev");
     },
     true, false, 1, S_IFCHR, Received::Unchecked, 0666, false, "No space left on device"},
    {"StandardOutput", [](const fs::path&) { return std::string("-"); }, false, false, 0, 0, Received::Render, 0, false,
     ""},
    {"WriteProtectedFileOfAnotherUserIsRefused",
     [](const fs::path& dir) {
         // The user owns the directory, so only asking open() tells.
         makeFile(dir / "out.wav", 0444);
         // The file stays root's with mode 0444, so the tool running as that user cannot open it
         // for writing and kOldBytes must remain.
         giveToNobody(dir);
         return std::string("out.wav");
     },
     true, true, 1, S_IFREG, Received::Old, 0444, false, "Permission denied"},
    {"WriteProtectedFileOfAnotherUserIsReplacedByRoot",
     [](const fs::path& dir) {
         makeFile(dir / "out.wav", 0444);
         // Root may write regardless of the mode bits; the case expects the new contents with mode
         // 0444 and the owner left as that user.
         giveToNobody(dir / "out.wav");
         return std::string("out.wav");
     },
     true, false, 0, S_IFREG, Received::Render, 0444, true, ""},
    {"WritableFileInADirectoryTheUserMayNotWriteIsOverwritten",
     [](const fs::path& dir) {
         fs::create_directory(dir / "locked");
         ::chmod((dir / "locked").c_str(), 0755);
         makeFile(dir / "locked" / "out.wav", 0644);
         giveToNobody(dir / "locked" / "out.wav");
         giveToNobody(dir);
         // The tool runs as the owner of the file but cannot create anything in `locked` (root's,
         // 0755), so the render has to be written into the existing file; the listing check
         // confirms no temporary file.
         return std::string("locked/out.wav");
     },
     true, true, 0, S_IFREG, Received::Render, 0644, true, ""},
    {"DirectoryIsAnError",
     [](const fs::path& dir) {
         fs::create_directory(dir / "out.wav");
         return std::string("out.wav");
     },
     false, false, 1, S_IFDIR, Received::Unchecked, 0, false, "Is a directory"},
    {"MissingDirectoryIsAnError", [](const fs::path&) { return std::string("nowhere/out.wav"); }, false, false, 1, 0,
     Received::Unchecked, 0, false, "No such file or directory"},
};

class RenderTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RenderTarget, LeavesTheRightThingWithTheRightBytes) {
    const TargetCase& c = GetParam();
    const bool root = ::geteuid() == 0;
    if (c.needsRoot && !root)
        GTEST_SKIP() << "needs root (mknod, chown or another user); running as uid " << ::geteuid();
    const test::TempDir temp("velmora-target");
    const fs::path& dir = temp.path();
    if (c.typeLeft == S_IFCHR && !devicesAllowedIn(dir)) GTEST_SKIP() << dir << " is on a file system mounted nodev";
    ::chmod(dir.c_str(), 0755);
    writeBytes(dir / "song.bin", smallSongImage());
    const std::string target = c.prepare(dir);
    const fs::path path = dir / target;
    // Taken after prepare, so targets that already exist are part of the expected listing.
    const std::set<std::string> before = listing(dir);

    // A reader waiting on the FIFO, as a player would.
    std::string readerGot;
    std::thread reader;
    // Started before the tool runs: opening a FIFO for writing without O_NONBLOCK waits for a
    // reader.
    if (c.typeLeft == S_IFIFO) reader = std::thread([&] { readerGot = readBytes(path); });

    ChildOptions options;
    options.cwd = dir;
    options.asNobody = c.asNobody;
    const RunResult r = run({kTool, "render", "song.bin", "-o", target}, options);
    if (reader.joinable()) {
        // Let the reader go if the tool never opened the FIFO.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        reader.join();
    }

    EXPECT_EQ(r.exitCode(), c.exitCode) << r.err;
    if (c.exitCode == 0) {
        EXPECT_EQ(r.err, "");
    } else {
        // A refused target must be named in the message together with the system's reason.
        EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }

    struct stat left = {};
    // 0 means nothing at the path: for "-" this checks no file named "-" was made, and for the
    // missing directory that none was created.
    if (c.typeLeft == 0) {
        EXPECT_NE(::lstat(path.c_str(), &left), 0) << target << " exists";
    } else {
        ASSERT_EQ(::lstat(path.c_str(), &left), 0) << target;
        EXPECT_EQ(left.st_mode & S_IFMT, c.typeLeft);
    }
    if (c.typeLeft == S_IFLNK) {
        // The link must still point at its original name, not be replaced by a regular file.
        EXPECT_EQ(fs::read_symlink(path), "real.wav");
    }

    std::string received;
    if (target == "-") {
        received = r.out;
    } else if (c.typeLeft == S_IFIFO) {
        received = readerGot;
    } else if (c.typeLeft == S_IFREG || c.typeLeft == S_IFLNK) {
        // Reading through the link gives the bytes of real.wav.
        received = readBytes(path);
    }
    if (c.received == Received::Render) {
        // Compared with == so a mismatch prints the size rather than the whole binary.
        EXPECT_TRUE(received == referenceWav()) << received.size() << " bytes";
    } else if (c.received == Received::Old) {
        EXPECT_EQ(received, kOldBytes);
    }
    if (target != "-") {
        EXPECT_EQ(r.out, "");
    }

    struct stat followed = {};
    if (c.permissions != 0) {
        // stat follows links, so the symlink case checks the mode of real.wav.
        ASSERT_EQ(::stat(path.c_str(), &followed), 0);
        EXPECT_EQ(followed.st_mode & 07777, c.permissions);
    }
    if (c.ownedByNobody) {
        User nobody;
        ASSERT_TRUE(nobodyUser(&nobody));
        // `followed` was filled above; every case with ownedByNobody also sets permissions.
        EXPECT_EQ(followed.st_uid, nobody.uid);
        EXPECT_EQ(followed.st_gid, nobody.gid);
    }

    // Nothing beside the target: no temporary file, no file named "-".
    std::set<std::string> expected = before;
    // Inserting an existing name changes nothing; it adds the target only when the run created it.
    if (c.typeLeft != 0) expected.insert(target);
    EXPECT_EQ(listing(dir), expected);
}

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Targets, RenderTarget, ::testing::ValuesIn(kTargetCases),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST(StandardOutput, GetsTheWavWhileTheTerminalGetsTheBar) {
    const test::TempDir temp("velmora-target");
    writeBytes(temp.path() / "song.bin", smallSongImage());
    int master = -1, terminal = -1;
    // stderr goes to a pseudo-terminal so the tool sees a terminal and draws its progress bar
    // there, while stdout stays a pipe that receives the WAV.
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    ChildOptions options;
    options.cwd = temp.path();
    options.stderrFd = terminal;
    const RunResult r = run({kTool, "render", "song.bin", "-o", "-"}, options);
    ::close(terminal);
    std::string screen;
    char buffer[4096];
    // The terminal side is closed first, so once the child has exited too the master stops
    // returning data and the loop ends.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<size_t>(n));
    ::close(master);
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_TRUE(r.out == referenceWav()) << r.out.size() << " bytes";
    EXPECT_NE(screen.find(" Rendering WAV ["), std::string::npos) << screen;
    EXPECT_NE(screen.find("****"), std::string::npos) << screen;
    // Streaming to "-" must create nothing in the directory.
    EXPECT_EQ(listing(temp.path()), std::set<std::string>{"song.bin"});
}

// ---------------------------------------------------------------------------
// picture, build and dump write through the same rules as render.

TEST(OutputWriters, EveryWriterStreamsDashFollowsLinksKeepsModesAndRefusesDirectories) {
    const test::TempDir temp("velmora-writers");
    const fs::path& dir = temp.path();
    writeBytes(dir / "song.bin", smallSongImage());
    writeBytes(dir / "song.wav", referenceWav());
    ChildOptions options;
    options.cwd = dir;
    // dump produces the text that build reads below.
    ASSERT_EQ(run({kTool, "dump", "song.bin", "-o", "song.txt"}, options).exitCode(), 0);
    fs::create_directory(dir / "taken");

    // Each writer with an input it accepts.
    const std::vector<std::vector<std::string>> commands = {
        {"picture", "song.wav"}, {"build", "song.txt"}, {"dump", "song.bin"}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        auto runTo = [&](const std::string& target) {
            return run({kTool, command[0], command[1], "-o", target}, options);
        };
        const RunResult plain = runTo("plain.out");
        ASSERT_EQ(plain.exitCode(), 0) << plain.err;
        const std::string bytes = readBytes(dir / "plain.out");
        ASSERT_FALSE(bytes.empty());

        const RunResult streamed = runTo("-");
        EXPECT_EQ(streamed.exitCode(), 0) << streamed.err;
        // Streamed bytes must match what the same writer put into a file.
        EXPECT_TRUE(streamed.out == bytes);

        makeFile(dir / "real.out", 0600);
        fs::create_symlink("real.out", dir / "link.out");
        const RunResult linked = runTo("link.out");
        EXPECT_EQ(linked.exitCode(), 0) << linked.err;
        EXPECT_TRUE(fs::is_symlink(dir / "link.out"));
        EXPECT_TRUE(readBytes(dir / "real.out") == bytes);
        // Writing through the link keeps real.wav at the 0600 it was given.
        EXPECT_EQ(fs::status(dir / "real.out").permissions(), fs::perms::owner_read | fs::perms::owner_write);

        const RunResult refused = runTo("taken");
        EXPECT_EQ(refused.exitCode(), 1);
        EXPECT_NE(refused.err.find("taken: Is a directory"), std::string::npos) << refused.err;

        // Removing the link removes only the link; each command then starts from the same
        // directory.
        for (const char* name : {"plain.out", "real.out", "link.out"}) fs::remove(dir / name);
        EXPECT_EQ(listing(dir), (std::set<std::string>{"song.bin", "song.wav", "song.txt", "taken"}));
    }
}

// ---------------------------------------------------------------------------
// --threads

TEST(RenderThreads, CountsOutsideOneTo256AreUsageErrorsAndTheOthersRender) {
    const test::TempDir temp("velmora-threads");
    writeBytes(temp.path() / "song.bin", smallSongImage());
    ChildOptions options;
    options.cwd = temp.path();
    // Zero, too large, negative, non-numeric and empty counts are rejected with usage code 2
    // before out.wav is created.
    for (const char* count : {"0", "257", "100000", "-2", "two", "3x", ""}) {
        SCOPED_TRACE(count);
        const RunResult r = run({kTool, "render", "song.bin", "-o", "out.wav", "--threads", count}, options);
        EXPECT_EQ(r.exitCode(), 2);
        EXPECT_NE(r.err.find("--threads expects a number from 1 to 256"), std::string::npos) << r.err;
        EXPECT_EQ(listing(temp.path()), std::set<std::string>{"song.bin"});
    }
    // Each accepted count must give the reference bytes exactly, so the output does not depend on
    // the thread count.
    for (const char* count : {"1", "3", "256"}) {
        SCOPED_TRACE(count);
        const RunResult r = run({kTool, "render", "song.bin", "-o", "-", "--threads", count}, options);
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_TRUE(r.out == referenceWav());
    }
}

TEST(RenderThreads, AThreadTheSystemRefusesIsAnErrorThatLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
#endif
#endif
    const test::TempDir temp("velmora-threads");
    writeBytes(temp.path() / "song.bin", smallSongImage());
    writeBytes(temp.path() / "out.wav", kOldBytes);
    ChildOptions options;
    options.cwd = temp.path();
    // 256u << 20 = 268435456 bytes; 255 stacks of 8388608 bytes would need about 2 GiB.
    options.addressSpace = 256u << 20; // 255 thread stacks of 8 MiB do not fit
    const RunResult r = run({kTool, "render", "song.bin", "-o", "out.wav", "--threads", "256"}, options);
    // Checked first so a crash reports its signal instead of a confusing exit code.
    EXPECT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_NE(r.err.find("cannot start 256 render threads: "), std::string::npos) << r.err;
    // A failed thread start must leave the old out.wav untouched and no temporary file beside it.
    EXPECT_EQ(listing(temp.path()), (std::set<std::string>{"out.wav", "song.bin"}));
    EXPECT_EQ(readBytes(temp.path() / "out.wav"), kOldBytes);
}

// ---------------------------------------------------------------------------
// Interrupted renders: the directory holds exactly what it held before.

// Name and content of every file in `dir` (long contents by size only, so
// that a failure stays readable).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string bytes = readBytes(entry);
        // Flat, not recursive; contents longer than 64 bytes compare by their size.
        files[entry.path().filename().string()] = bytes.size() <= 64 ? bytes : std::to_string(bytes.size()) + " bytes";
    }
    return files;
}

// Waits until a temporary file beside the target holds samples.
bool renderUnderway(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        // A dot-named file larger than the header means samples are being written; the error_code
        // overload keeps file_size from throwing when the file vanishes during the check.
        if (name[0] == '.' && entry.file_size(ignored) > static_cast<uintmax_t>(kWavHeaderSize)) return true;
    }
    return false;
}

TEST(Interrupt, StopSignalsRemoveTheTemporaryFileAndKeepTheOldOne) {
    // Both the tool and the program are covered; the program writes a fixed file name into its
    // working directory.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* target;
        int signal;
    } cases[] = {
        {"tool, SIGINT", {kTool, "render", kCompoImage, "-o", "out.wav"}, "out.wav", SIGINT},
        {"tool, SIGTERM", {kTool, "render", kCompoImage, "-o", "out.wav"}, "out.wav", SIGTERM},
        {"tool, SIGHUP", {kTool, "render", kCompoImage, "-o", "out.wav"}, "out.wav", SIGHUP},
        {"program, SIGTERM", {kCompo, "-render"}, "marnek_-_velmora_(compo_version).wav", SIGTERM},
        {"program, SIGINT", {kCompo, "-render"}, "marnek_-_velmora_(compo_version).wav", SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir temp("velmora-interrupt");
        writeBytes(temp.path() / c.target, kOldBytes);
        writeBytes(temp.path() / "notes.txt", "left alone\n");
        const std::map<std::string, std::string> before = snapshot(temp.path());

        ChildOptions options;
        options.cwd = temp.path();
        // Output goes to /dev/null because startChild is used directly here and nothing would
        // drain pipes.
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = startChild(c.args, options, devNull, devNull);
        ::close(devNull);
        ASSERT_GT(pid, 0);
        // Polls every 10 ms for at most 120 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool underway = false;
        while (!(underway = renderUnderway(temp.path())) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(pid, c.signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(underway) << "no temporary file appeared";
        // Ended by the signal itself: a shell reports 128 + the signal number.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        // The old target bytes and notes.txt must be intact and no temporary file left.
        EXPECT_EQ(snapshot(temp.path()), before);
    }
}

} // namespace
} // namespace velmora
