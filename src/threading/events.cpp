/*
 * Implements both events with a mutex, a condition variable and an atomic flag. Set writes the
 * flag under the mutex and notifies. Wait counts itself in waiters_ and sleeps until the flag is
 * true or the time-out ends. The auto-reset event clears the flag in the waiter that saw it, so
 * one Set releases one waiter.
 */
#include "threading/events.h"

#include <algorithm>
#include <chrono>

namespace pv::threading {

namespace {

// Waits on `changed` until `ready()` or the time-out; `lock` holds the event's mutex.
template <typename Ready>
bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
               std::optional<int> timeoutMs, Ready ready) {
    if (!timeoutMs) {
        // The predicate form loops through spurious wake-ups until ready() holds.
        changed.wait(lock, ready);
        return true;
    }
    // A negative time-out is clamped to 0, which checks the predicate once and returns its value
    // at once.
    return changed.wait_for(lock, std::chrono::milliseconds(std::max(0, *timeoutMs)), ready);
}

} // namespace

void AutoResetEvent::Set() {
    // A flag that is already true means a Set is still pending, so a second one would change
    // nothing.
    if (signaled_.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard lock(mutex_);
    signaled_.store(true, std::memory_order_release);
    // Only waiters need a notification; a thread that comes later sees the flag before it sleeps.
    if (waiters_ > 0) {
        changed_.notify_one();
    }
}

bool AutoResetEvent::Wait(std::optional<int> timeoutMs) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    const bool set = WaitUntil(changed_, lock, timeoutMs,
                               [this] { return signaled_.load(std::memory_order_relaxed); });
    --waiters_;
    if (set) {
        // The flag is cleared while the mutex is still held, so another waiter woken at the same
        // moment finds it false and keeps waiting.
        signaled_.store(false, std::memory_order_release);
    }
    return set;
}

void ManualResetEvent::Set() {
    SetWithoutWaking();
    changed_.notify_all();
}

void ManualResetEvent::SetWithoutWaking() {
    std::lock_guard lock(mutex_);
    signaled_.store(true, std::memory_order_release);
}

int ManualResetEvent::WakeWaiters(int count) {
    int waiting = 0;
    {
        std::lock_guard lock(mutex_);
        waiting = waiters_;
    }
    for (int woken = 0; woken < std::min(count, waiting); ++woken) {
        changed_.notify_one();
    }
    return waiting;
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    signaled_.store(false, std::memory_order_release);
}

bool ManualResetEvent::Wait(std::optional<int> timeoutMs) {
    if (IsSet()) {
        return true;
    }
    std::unique_lock lock(mutex_);
    ++waiters_;
    const bool set = WaitUntil(changed_, lock, timeoutMs,
                               [this] { return signaled_.load(std::memory_order_relaxed); });
    --waiters_;
    return set;
}

} // namespace pv::threading
