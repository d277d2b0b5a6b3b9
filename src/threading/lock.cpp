/*
 * Thin wrapper over a standard mutex: Enter blocks, TryEnter returns false at once when the mutex
 * is held, and Leave releases it.
 */
#include "threading/lock.h"

namespace pv::threading {

void Lock::Enter() {
    mutex_.lock();
}

void Lock::Leave() {
    mutex_.unlock();
}

bool Lock::TryEnter() {
    return mutex_.try_lock();
}

} // namespace pv::threading
