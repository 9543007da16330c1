// Output files on Windows: the same rules as on POSIX, with what Windows
// has. A regular file or a new name is written to a hidden temporary file
// beside it and moved over it with MoveFileExW (MOVEFILE_REPLACE_EXISTING);
// anything else that opens for writing (NUL, a pipe, a console) is a stream.
// Ctrl-C, Ctrl-Break and closing the console remove the temporary file
// through a console control handler, and the process then ends as Windows
// ends it (exit status 0xC000013A for Ctrl-C and Ctrl-Break).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "player/output_file.h"

namespace velmora {

namespace {

// The temporary file the control handler removes, guarded against the
// handler's own thread.
CRITICAL_SECTION g_temporaryLock;
INIT_ONCE g_lockReady = INIT_ONCE_STATIC_INIT;
wchar_t g_temporaryPath[MAX_PATH + 64] = {};
bool g_haveTemporary = false;
bool g_handlerInstalled = false;

BOOL CALLBACK initialiseLock(PINIT_ONCE, PVOID, PVOID*) {
    InitializeCriticalSection(&g_temporaryLock);
    return TRUE;
}

class TemporaryLock {
public:
    TemporaryLock() {
        InitOnceExecuteOnce(&g_lockReady, initialiseLock, nullptr, nullptr);
        EnterCriticalSection(&g_temporaryLock);
    }
    ~TemporaryLock() { LeaveCriticalSection(&g_temporaryLock); }
    TemporaryLock(const TemporaryLock&) = delete;
    TemporaryLock& operator=(const TemporaryLock&) = delete;
};

BOOL WINAPI removeTemporary(DWORD event) {
    {
        const TemporaryLock lock;
        if (g_haveTemporary) DeleteFileW(g_temporaryPath);
        g_haveTemporary = false;
    }
    // Ended as Windows ends a program on Ctrl-C, with the status that tells
    // so (wine's default handler would exit with 0).
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT);
    return FALSE; // closing the console, logging off: Windows ends the process
}

void installCleanupHandler() {
    if (!g_handlerInstalled) g_handlerInstalled = SetConsoleCtrlHandler(removeTemporary, TRUE) != 0;
}

void restoreCleanupHandler() {
    if (g_handlerInstalled) SetConsoleCtrlHandler(removeTemporary, FALSE);
    g_handlerInstalled = false;
}

int errnoFor(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME: return EINVAL;
    default: return EIO;
    }
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring directoryOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        // "C:name" lies in the drive's current directory.
        return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L".";
    }
    if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::wstring baseNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/:");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A CRT descriptor for the handle, so that the shared write code below is
// the same for every mode; the descriptor owns the handle from then on.
int descriptorFor(HANDLE handle) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

} // namespace

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::check(const std::string& path, std::string* error) {
    if (path == "-") return true;
    auto refuse = [&](int reason) {
        *error = path + ": " + std::strerror(reason);
        return false;
    };
    // The checks of open() that need nothing opened.
    if (path.empty()) return refuse(ENOENT);
    const std::wstring target = widen(path);
    if (isSeparator(target.back())) return refuse(EISDIR);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return refuse(EISDIR);
        if (attributes & FILE_ATTRIBUTE_READONLY) return refuse(EACCES);
        return true;
    }
    const DWORD lookup = GetLastError();
    if (lookup != ERROR_FILE_NOT_FOUND) return refuse(errnoFor(lookup));
    const DWORD directory = GetFileAttributesW(directoryOf(target).c_str());
    if (directory == INVALID_FILE_ATTRIBUTES) return refuse(errnoFor(GetLastError()));
    if (!(directory & FILE_ATTRIBUTE_DIRECTORY)) return refuse(ENOTDIR);
    return true;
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
        const int fd = _fileno(stdout);
        if (fd < 0 || _get_osfhandle(fd) == -1) return refuse(EBADF);
        std::fflush(stdout);
        _setmode(fd, _O_BINARY); // no CR before every LF byte of the samples
        fd_ = fd;
        ownsDescriptor_ = false;
        mode_ = Mode::Stream;
        return true;
    }
    name_ = path;
    if (path.empty()) return refuse(ENOENT);
    const std::wstring target = widen(path);
    if (isSeparator(target.back())) return refuse(EISDIR);

    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool found = attributes != INVALID_FILE_ATTRIBUTES;
    if (found && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return refuse(EISDIR);
    if (!found) {
        const DWORD lookup = GetLastError();
        if (lookup != ERROR_FILE_NOT_FOUND) return refuse(errnoFor(lookup));
        const DWORD directory = GetFileAttributesW(directoryOf(target).c_str());
        if (directory == INVALID_FILE_ATTRIBUTES) return refuse(errnoFor(GetLastError()));
        if (!(directory & FILE_ATTRIBUTE_DIRECTORY)) return refuse(ENOTDIR);
    }

    bool regular = !found;
    if (found) {
        // Opening it for writing decides whether it may be written, and
        // shows what it is.
        HANDLE handle = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return refuse(errnoFor(GetLastError()));
        regular = GetFileType(handle) == FILE_TYPE_DISK;
        if (!regular) {
            fd_ = descriptorFor(handle);
            if (fd_ < 0) return refuse(EIO);
            ownsDescriptor_ = true;
            mode_ = Mode::Stream;
            return true;
        }
        CloseHandle(handle);
    }

    const TemporaryLock lock;
    // One temporary file at a time: the handler knows of one.
    if (g_haveTemporary) return refuse(EBUSY);
    std::wstring directory = directoryOf(target);
    if (!isSeparator(directory.back()) && directory.back() != L':') directory += L'\\';
    if (directory == L".\\") directory.clear();
    const std::wstring base = directory + L"." + baseNameOf(target) + L".";
    if (base.size() + 7 >= sizeof g_temporaryPath / sizeof g_temporaryPath[0]) return refuse(ENAMETOOLONG);
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    DWORD reason = ERROR_FILE_EXISTS;
    unsigned seed = static_cast<unsigned>(GetTickCount()) ^ (static_cast<unsigned>(GetCurrentProcessId()) << 16);
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        temporary = base;
        for (int k = 0; k < 6; ++k) {
            seed = seed * 1103515245u + 12345u;
            temporary += kLetters[(seed >> 16) % 62];
        }
        // Shared for deleting, so that the control handler can remove it
        // while it is open.
        handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) reason = GetLastError();
        if (handle == INVALID_HANDLE_VALUE && reason != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        if (found && reason == ERROR_ACCESS_DENIED) {
            // Writable, but no temporary file can go beside it: overwrite in
            // place, and cut to length at the end.
            HANDLE inPlace = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
            if (inPlace == INVALID_HANDLE_VALUE) return refuse(errnoFor(GetLastError()));
            fd_ = descriptorFor(inPlace);
            if (fd_ < 0) return refuse(EIO);
            ownsDescriptor_ = true;
            mode_ = Mode::Overwrite;
            return true;
        }
        return refuse(errnoFor(reason));
    }
    installCleanupHandler();
    std::memcpy(g_temporaryPath, temporary.c_str(), (temporary.size() + 1) * sizeof(wchar_t));
    g_haveTemporary = true;
    fd_ = descriptorFor(handle);
    if (fd_ < 0) {
        DeleteFileW(g_temporaryPath);
        g_haveTemporary = false;
        restoreCleanupHandler();
        return refuse(EIO);
    }
    ownsDescriptor_ = true;
    mode_ = Mode::Replace;
    temporary_.clear(); // g_temporaryPath, in wide characters, is the record
    target_ = path;
    return true;
}

// Writes all `bytes`, at the file position (offset < 0) or at `offset`; the
// errno value, or 0.
int writeAllBytes(int fd, const void* data, size_t bytes, int64_t offset) {
    int64_t restore = -1;
    if (offset >= 0) {
        restore = _lseeki64(fd, 0, SEEK_CUR);
        if (restore < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return errno;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = bytes;
    while (left > 0) {
        const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
        const int n = _write(fd, p, chunk);
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (restore >= 0 && _lseeki64(fd, restore, SEEK_SET) < 0) return errno;
    return 0;
}

void OutputFile::closeDescriptor() {
    if (fd_ >= 0 && ownsDescriptor_) _close(fd_);
    fd_ = -1;
    ownsDescriptor_ = false;
}

bool OutputFile::finish(std::string* error) {
    int reason = mode_ == Mode::Closed ? EBADF : errno_;
    if (reason == 0 && mode_ == Mode::Overwrite && _chsize_s(fd_, written_) != 0) reason = errno;
    if (reason == 0 && (mode_ == Mode::Replace || mode_ == Mode::Overwrite) && _commit(fd_) != 0) reason = errno;
    if (reason == 0 && ownsDescriptor_) {
        const int fd = fd_;
        fd_ = -1;
        ownsDescriptor_ = false;
        if (_close(fd) != 0) reason = errno;
    }
    if (reason == 0 && mode_ == Mode::Replace) {
        const TemporaryLock lock;
        if (!MoveFileExW(g_temporaryPath, widen(target_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            reason = errnoFor(GetLastError());
        } else {
            g_haveTemporary = false;
            temporary_.clear();
        }
    }
    if (reason != 0) {
        errno_ = reason;
        abandon();
        *error = describe(reason);
        return false;
    }
    if (mode_ == Mode::Replace) restoreCleanupHandler();
    mode_ = Mode::Closed;
    return true;
}

void OutputFile::abandon() {
    closeDescriptor();
    if (mode_ == Mode::Replace) {
        {
            const TemporaryLock lock;
            if (g_haveTemporary) DeleteFileW(g_temporaryPath);
            g_haveTemporary = false;
        }
        temporary_.clear();
        restoreCleanupHandler();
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
