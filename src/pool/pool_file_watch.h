#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace pv::pool {

// Whether the path of an open pool file still names the file that was opened, and that file
// still holds a pool: someone may remove it, put another file in its place or empty it while
// a keeper or a server has it open, and writing on would go into a file nobody reads, or
// into one someone else made. Holds a descriptor of the file until it goes, which must be
// after SQLite has closed it: closing a descriptor of a file drops every fcntl lock the
// process holds on it.
class PoolFileWatch {
public:
    // Watches the file `path` names now; watches nothing when it cannot be opened.
    explicit PoolFileWatch(std::string path);
    ~PoolFileWatch();
    PoolFileWatch(const PoolFileWatch&) = delete;
    PoolFileWatch& operator=(const PoolFileWatch&) = delete;

    // What became of the file, for the user: removed, replaced, emptied or overwritten;
    // nothing while it is the pool that was opened.
    std::optional<std::string> Lost() const;

private:
    std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool markedAsPool_ = false; // its header carried the pool's application id when opened
};

} // namespace pv::pool
