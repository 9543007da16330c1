#pragma once
// Where a command writes its result, chosen by what the target is:
//
// - A regular file, or a name that does not exist yet, is replaced
//   atomically: the bytes go to a temporary file in the same directory, which
//   is synced and renamed over the target when complete. The new file keeps
//   the old one's permission bits, and its owner and group where the process
//   may set them. A failed or interrupted write leaves the old file whole.
//   When the file may be written but its directory may not, no temporary
//   file can go beside it: the file is then overwritten in place (and a
//   failed write leaves it incomplete).
// - A symbolic link is followed to the file it finally names, which is
//   replaced as above; the link stays a link.
// - Anything else (a character or block device, a FIFO, a socket, and "-"
//   for standard output) is written in place as a stream: no temporary file,
//   no seeking.
//
// Whether the target may be written is decided as open() for writing would
// decide it for the effective user, before anything is written; a refused
// target is left alone. While a temporary file exists, SIGINT, SIGTERM and
// SIGHUP remove it and end the process by the same signal (a shell reports
// 128 + the signal number); signals that were ignored stay ignored. One
// temporary file exists at a time.
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

// Writes all `bytes` to the descriptor, at its position (offset < 0) or at
// `offset`, through short writes; the errno value, or 0. One per platform.
int writeAllBytes(int fd, const void* data, size_t bytes, int64_t offset);

class OutputFile {
public:
    OutputFile() = default;
    // An output not finished is abandoned.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks the target and opens it for writing ("-": standard output).
    // False with "<target>: <reason>" in *error when it cannot be written;
    // nothing is created or changed then.
    bool open(const std::string& path, std::string* error);
    // The checks of open() alone: nothing is opened, created or changed (so a
    // FIFO is not waited on). For several outputs checked before any is made.
    static bool check(const std::string& path, std::string* error);

    // Appends bytes. After the first failure nothing more is written and
    // false is returned; finish() reports the reason.
    bool write(const void* data, size_t bytes);
    // Overwrites bytes already written; only where seekable().
    bool writeAt(int64_t offset, const void* data, size_t bytes);
    bool seekable() const { return mode_ == Mode::Replace || mode_ == Mode::Overwrite; }
    bool failed() const { return errno_ != 0; }

    // Makes the written bytes final (sync, then rename over the target). False
    // with "<target>: <reason>" when anything failed since open(); the
    // temporary file is then removed and a replaced file is left as it was.
    bool finish(std::string* error);
    // Gives up: removes the temporary file, if any.
    void abandon();

    // The target as messages name it ("standard output" for "-").
    const std::string& name() const { return name_; }

private:
    enum class Mode {
        Closed,
        Replace, // temporary file, renamed over target_ by finish()
        Overwrite, // a regular file written in place, cut to length by finish()
        Stream, // in place, written front to back only
    };

    std::string describe(int error) const;
    void closeDescriptor();

    Mode mode_ = Mode::Closed;
    int fd_ = -1;
    bool ownsDescriptor_ = false;
    int errno_ = 0;
    int64_t written_ = 0;
    std::string name_ = {};
    std::string target_ = {}; // the regular file finally replaced (links resolved)
    std::string temporary_ = {};
};

// Writes `size` bytes to `path` through an OutputFile; false with
// "<target>: <reason>" in *error.
bool writeOutputFile(const std::string& path, const void* data, size_t size, std::string* error);

} // namespace velmora
