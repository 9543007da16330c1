/*
 * Fills a FileStamp from stat, with device and inode as the identity, the size, and the data and
 * status-change times in nanoseconds; if stat fails, the default stamp with exists false comes
 * back.
 */
#include <sys/stat.h>

#include "tools/velmora/file_stamp.h"

namespace velmora::tool {

FileStamp fileStamp(const std::string& path) {
    FileStamp stamp;
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0) return stamp;
    stamp.exists = true;
    stamp.volume = static_cast<uint64_t>(status.st_dev);
    stamp.file = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<int64_t>(status.st_size);
    stamp.modifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changedNs = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return stamp;
}

} // namespace velmora::tool
