#include "pool/keeper_lock.h"

#include "pool/pool_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pv::pool {

// The lock is an flock on the pool file itself, which leaves no file behind and is released
// by the kernel when the process dies. It is independent of SQLite's own (fcntl) locks on
// Linux. The descriptor stays open until SQLite has closed the file: closing a descriptor of
// a file drops every fcntl lock the process holds on it.
KeeperLock::KeeperLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw PoolError("cannot open " + path + ": " + std::strerror(errno));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            throw PoolError("another keep is already at work on " + path +
                            "; one pool has one keeper");
        }
        throw PoolError("cannot lock " + path + ": " + std::strerror(error));
    }
}

KeeperLock::~KeeperLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace pv::pool
