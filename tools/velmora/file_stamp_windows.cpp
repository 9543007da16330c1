// The C library's stat has no file identity on Windows and its times are
// whole seconds: the file's own handle tells both.
#include <windows.h>

#include "tools/velmora/file_stamp.h"

namespace velmora::tool {

namespace {

// FILETIME counts 100-nanosecond intervals.
int64_t nanoseconds(uint32_t high, uint32_t low) {
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low) * 100;
}

} // namespace

FileStamp fileStamp(const std::string& path) {
    FileStamp stamp;
    // Opened for its attributes only, sharing everything, so that an editor
    // may write, rename or delete the file meanwhile.
    HANDLE file =
        CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return stamp;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    // The change time, which attribute changes move too; some file systems
    // do not keep it.
    FILE_BASIC_INFO basic = {};
    const bool changeKnown = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != 0;
    CloseHandle(file);
    if (!known) return stamp;
    stamp.exists = true;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modifiedNs = nanoseconds(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    stamp.changedNs = changeKnown ? basic.ChangeTime.QuadPart * 100 : 0;
    return stamp;
}

} // namespace velmora::tool
