// What output files do alike on every platform; the platform files
// (output_file_posix.cpp, output_file_windows.cpp) open, write and finish.
#include "player/output_file.h"

#include <cerrno>

namespace velmora {

bool OutputFile::write(const void* data, size_t bytes) {
    if (errno_ != 0) return false;
    if (mode_ == Mode::Closed) {
        errno_ = EBADF;
        return false;
    }
    errno_ = writeAllBytes(fd_, data, bytes, -1);
    if (errno_ != 0) return false;
    written_ += static_cast<int64_t>(bytes);
    return true;
}

bool OutputFile::writeAt(int64_t offset, const void* data, size_t bytes) {
    if (errno_ != 0) return false;
    if (!seekable()) {
        errno_ = ESPIPE;
        return false;
    }
    errno_ = writeAllBytes(fd_, data, bytes, offset);
    return errno_ == 0;
}

} // namespace velmora
