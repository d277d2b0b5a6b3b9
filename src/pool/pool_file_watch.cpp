/*
 * Watches the pool file from outside SQLite. The constructor opens the file and notes its device,
 * inode and whether its header marks it as a pool. Lost then checks the file now at the path, and
 * the one held open, against those notes. If the open fails, the watch reports nothing.
 */
#include "pool/pool_file_watch.h"

#include "pool/pool_schema.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pv::pool {

namespace {

constexpr std::size_t kHeaderBytes = 100;
// SQLite's 16-byte header magic, ending in a zero byte; the 32-bit application id is stored
// big-endian at offset 68.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr std::size_t kApplicationIdOffset = 68;

// Whether the first bytes of the file are an SQLite header with the pool's application id.
bool HeaderIsPool(int fd) {
    unsigned char header[kHeaderBytes] = {};
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, kSqliteMagic.data(), kSqliteMagic.size()) != 0) {
        return false;
    }
    const unsigned char* id = header + kApplicationIdOffset;
    const std::uint32_t application = (static_cast<std::uint32_t>(id[0]) << 24) |
                                      (static_cast<std::uint32_t>(id[1]) << 16) |
                                      (static_cast<std::uint32_t>(id[2]) << 8) | id[3];
    return application == static_cast<std::uint32_t>(kPoolApplicationId);
}

} // namespace

PoolFileWatch::PoolFileWatch(std::string path)
    : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0) {
        return;
    }
    device_ = status.st_dev;
    inode_ = status.st_ino;
    markedAsPool_ = HeaderIsPool(fd_);
}

PoolFileWatch::~PoolFileWatch() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::string> PoolFileWatch::Lost() const {
    if (fd_ < 0) {
        return std::nullopt;
    }
    struct stat named {};
    // stat goes by the name, so a removed or renamed-over file shows here while the held
    // descriptor still reaches the old one.
    if (::stat(path_.c_str(), &named) != 0) {
        return "the pool file " + path_ + " was removed";
    }
    if (named.st_dev != device_ || named.st_ino != inode_) {
        return "the pool file " + path_ + " was replaced by another file";
    }
    struct stat opened {};
    // fstat goes by the held descriptor, so this sees truncation of the file that was opened;
    // under 100 bytes, no whole header remains.
    if (::fstat(fd_, &opened) == 0 && opened.st_size < static_cast<off_t>(kHeaderBytes)) {
        return "the pool file " + path_ + " was emptied or cut short";
    }
    // Only a file that was marked as a pool at the start can be reported as overwritten.
    if (markedAsPool_ && !HeaderIsPool(fd_)) {
        return "the pool file " + path_ + " was overwritten with something that is no pool";
    }
    return std::nullopt;
}

} // namespace pv::pool
