#pragma once
// What tells one version of a file from another without reading it: its
// identity (an editor that writes a new file and renames it over the old
// one gives a new identity), size and times. file_stamp_posix.cpp and
// file_stamp_windows.cpp read it.
#include <cstdint>
#include <string>

namespace velmora::tool {

struct FileStamp {
    bool exists = false;
    uint64_t volume = 0; // st_dev, or the volume's serial number
    uint64_t file = 0; // st_ino, or the file index within the volume
    int64_t size = 0;
    int64_t modifiedNs = 0; // data last written
    int64_t changedNs = 0; // data or attributes last changed
    bool operator==(const FileStamp& other) const {
        return exists == other.exists && volume == other.volume && file == other.file && size == other.size &&
               modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
};

// The stamp of the file at `path` now; exists is false when it cannot be
// looked at.
FileStamp fileStamp(const std::string& path);

} // namespace velmora::tool
