#pragma once

#include <string>

namespace pv::pool {

// The right to keep one pool file: one keeper at a time, taken without waiting and given
// back when the object goes, or when the process ends however it ends.
class KeeperLock {
public:
    // Throws PoolError when another process keeps the pool.
    explicit KeeperLock(const std::string& path);
    ~KeeperLock();
    KeeperLock(const KeeperLock&) = delete;
    KeeperLock& operator=(const KeeperLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace pv::pool
