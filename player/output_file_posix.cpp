#include "player/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {

namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCleanupSignalCount = 3;
// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

// The temporary file the signal handler removes. A fixed buffer, so that the
// handler reads nothing that could be moving under it.
char g_temporaryPath[PATH_MAX] = {};
volatile sig_atomic_t g_haveTemporary = 0;
struct sigaction g_previousActions[kCleanupSignalCount] = {};
bool g_handlerInstalled[kCleanupSignalCount] = {};

extern "C" void removeTemporaryAndStop(int signalNumber) {
    if (g_haveTemporary) ::unlink(g_temporaryPath);
    // End by the same signal, so that the parent sees what ended us.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

sigset_t cleanupSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kCleanupSignals) sigaddset(&set, signalNumber);
    return set;
}

// Holds the cleanup signals back while the temporary file and the record of
// it disagree (created but not recorded, renamed but still recorded).
class CleanupSignalsBlocked {
public:
    CleanupSignalsBlocked() {
        const sigset_t set = cleanupSignalSet();
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~CleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

private:
    sigset_t previous_ = {};
};

void installCleanupHandlers() {
    struct sigaction action = {};
    action.sa_handler = removeTemporaryAndStop;
    action.sa_mask = cleanupSignalSet();
    for (int i = 0; i < kCleanupSignalCount; ++i) {
        struct sigaction current = {};
        ::sigaction(kCleanupSignals[i], nullptr, &current);
        // A signal the user chose to ignore (nohup, a background job) stays ignored.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        g_handlerInstalled[i] = ::sigaction(kCleanupSignals[i], &action, &g_previousActions[i]) == 0;
    }
}

void restoreCleanupHandlers() {
    for (int i = 0; i < kCleanupSignalCount; ++i) {
        if (g_handlerInstalled[i]) ::sigaction(kCleanupSignals[i], &g_previousActions[i], nullptr);
        g_handlerInstalled[i] = false;
    }
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `path` to the name that open() would finally
// reach. 0 with *found telling whether that name exists (its lstat in
// *status), or an errno value.
int followLinks(const std::string& path, std::string* finalPath, struct stat* status, bool* found) {
    std::string current = path;
    for (int hops = 0;; ++hops) {
        if (::lstat(current.c_str(), status) != 0) {
            if (errno != ENOENT) return errno;
            *found = false;
            *finalPath = current;
            return 0;
        }
        if (!S_ISLNK(status->st_mode)) {
            *found = true;
            *finalPath = current;
            return 0;
        }
        if (hops == kMaxLinkHops) return ELOOP;
        char link[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), link, sizeof link);
        if (length < 0) return errno;
        if (static_cast<size_t>(length) == sizeof link) return ENAMETOOLONG;
        const std::string target(link, static_cast<size_t>(length));
        current = target[0] == '/' ? target : directoryOf(current) + "/" + target;
    }
}

// Whether a regular file can be replaced by renaming over it: its directory
// must take new names, and a sticky directory only lets the owner of the file
// or of the directory (or root) remove it.
bool renameAllowed(const std::string& file, const struct stat& fileStatus) {
    const std::string directory = directoryOf(file);
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    struct stat directoryStatus = {};
    if (::stat(directory.c_str(), &directoryStatus) != 0) return false;
    const uid_t user = ::geteuid();
    if ((directoryStatus.st_mode & S_ISVTX) && user != 0 && fileStatus.st_uid != user && directoryStatus.st_uid != user)
        return false;
    return true;
}

int openForWriting(const std::string& path) {
    for (;;) {
        // A FIFO waits here until it has a reader.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Whether `path` may be written, as open() for writing would decide it for
// the effective user: 0, or the errno value that refuses it. The target with
// its links followed, its status and whether it exists come back.
int checkTarget(const std::string& path, std::string* finalPath, struct stat* status, bool* found) {
    if (path.empty()) return ENOENT;
    if (const int reason = followLinks(path, finalPath, status, found)) return reason;
    if (*found && S_ISDIR(status->st_mode)) return EISDIR;
    if (!*found) {
        // A name ending in "/" can only be a directory.
        if (finalPath->back() == '/') return EISDIR;
        const std::string directory = directoryOf(*finalPath);
        struct stat directoryStatus = {};
        if (::stat(directory.c_str(), &directoryStatus) != 0) return errno;
        if (!S_ISDIR(directoryStatus.st_mode)) return ENOTDIR;
        if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    } else if (::faccessat(AT_FDCWD, finalPath->c_str(), W_OK, AT_EACCESS) != 0) {
        return errno;
    }
    return 0;
}

} // namespace

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::check(const std::string& path, std::string* error) {
    if (path == "-") return true;
    std::string finalPath;
    struct stat status = {};
    bool found = false;
    const int reason = checkTarget(path, &finalPath, &status, &found);
    if (reason == 0) return true;
    *error = path + ": " + std::strerror(reason);
    return false;
}

std::string OutputFile::describe(int error) const { return name_ + ": " + std::strerror(error); }

bool OutputFile::open(const std::string& path, std::string* error) {
    abandon();
    errno_ = 0;
    written_ = 0;
    target_.clear();
    auto refuse = [&](int reason) {
        *error = describe(reason);
        return false;
    };
    if (path == "-") {
        name_ = "standard output";
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        if (flags < 0) return refuse(errno);
        if ((flags & O_ACCMODE) == O_RDONLY) return refuse(EBADF);
        fd_ = STDOUT_FILENO;
        ownsDescriptor_ = false;
        mode_ = Mode::Stream;
        return true;
    }
    name_ = path;
    std::string finalPath;
    struct stat status = {};
    bool found = false;
    if (const int reason = checkTarget(path, &finalPath, &status, &found)) return refuse(reason);

    if (found && !S_ISREG(status.st_mode)) {
        fd_ = openForWriting(finalPath);
        if (fd_ < 0) return refuse(errno);
        ownsDescriptor_ = true;
        mode_ = Mode::Stream;
        return true;
    }
    if (found && !renameAllowed(finalPath, status)) {
        // Writable, but no temporary file can go beside it: overwrite in
        // place, as open() would, and cut to length at the end.
        fd_ = openForWriting(finalPath);
        if (fd_ < 0) return refuse(errno);
        ownsDescriptor_ = true;
        mode_ = Mode::Overwrite;
        return true;
    }

    std::string pattern = directoryOf(finalPath) + "/." + baseNameOf(finalPath) + ".XXXXXX";
    if (pattern.size() >= sizeof g_temporaryPath) return refuse(ENAMETOOLONG);
    // One temporary file at a time: the handler knows of one.
    if (g_haveTemporary) return refuse(EBUSY);
    installCleanupHandlers();
    {
        const CleanupSignalsBlocked blocked;
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            const int reason = errno;
            restoreCleanupHandlers();
            return refuse(reason);
        }
        std::memcpy(g_temporaryPath, pattern.c_str(), pattern.size() + 1);
        g_haveTemporary = 1;
    }
    ownsDescriptor_ = true;
    mode_ = Mode::Replace;
    temporary_ = pattern;
    target_ = finalPath;

    if (!found) {
        // What open(O_CREAT) with 0666 would have made.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_, 0666 & ~mask) != 0) errno_ = errno;
        return true;
    }
    struct stat now = {};
    ::fstat(fd_, &now);
    if (now.st_uid != status.st_uid || now.st_gid != status.st_gid) {
        // Owner and group where allowed; else the group alone, where we belong to it.
        if (::fchown(fd_, status.st_uid, status.st_gid) != 0) ::fchown(fd_, static_cast<uid_t>(-1), status.st_gid);
        ::fstat(fd_, &now);
    }
    mode_t permissions = status.st_mode & 07777;
    // Set-user and set-group bits only go with the owner and group they were set for.
    if (now.st_uid != status.st_uid) permissions &= ~static_cast<mode_t>(S_ISUID);
    if (now.st_gid != status.st_gid) permissions &= ~static_cast<mode_t>(S_ISGID);
    if (::fchmod(fd_, permissions) != 0) errno_ = errno;
    return true;
}

// Writes all `bytes`, at the file position (offset < 0) or at `offset`,
// through short writes and interruptions; the errno value, or 0.
int writeAllBytes(int fd, const void* data, size_t bytes, int64_t offset) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = bytes;
    while (left > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, p, left) : ::pwrite(fd, p, left, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return 0;
}

void OutputFile::closeDescriptor() {
    if (fd_ >= 0 && ownsDescriptor_) ::close(fd_);
    fd_ = -1;
    ownsDescriptor_ = false;
}

bool OutputFile::finish(std::string* error) {
    int reason = mode_ == Mode::Closed ? EBADF : errno_;
    if (reason == 0 && mode_ == Mode::Overwrite && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) reason = errno;
    if (reason == 0 && (mode_ == Mode::Replace || mode_ == Mode::Overwrite) && ::fsync(fd_) != 0) reason = errno;
    if (reason == 0 && ownsDescriptor_) {
        const int fd = fd_;
        fd_ = -1;
        ownsDescriptor_ = false;
        if (::close(fd) != 0) reason = errno;
    }
    if (reason == 0 && mode_ == Mode::Replace) {
        const CleanupSignalsBlocked blocked;
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            reason = errno;
        } else {
            g_haveTemporary = 0;
            temporary_.clear();
        }
    }
    if (reason != 0) {
        errno_ = reason;
        abandon();
        *error = describe(reason);
        return false;
    }
    if (mode_ == Mode::Replace) {
        // The new name is only durable once the directory is: best effort.
        const int directory = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            ::fsync(directory);
            ::close(directory);
        }
        restoreCleanupHandlers();
    }
    mode_ = Mode::Closed;
    return true;
}

void OutputFile::abandon() {
    closeDescriptor();
    if (mode_ == Mode::Replace) {
        {
            const CleanupSignalsBlocked blocked;
            if (!temporary_.empty()) ::unlink(temporary_.c_str());
            g_haveTemporary = 0;
        }
        temporary_.clear();
        restoreCleanupHandlers();
    }
    mode_ = Mode::Closed;
}

bool writeOutputFile(const std::string& path, const void* data, size_t size, std::string* error) {
    OutputFile out;
    if (!out.open(path, error)) return false;
    out.write(data, size);
    return out.finish(error);
}

} // namespace velmora
