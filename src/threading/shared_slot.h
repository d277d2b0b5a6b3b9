#pragma once

#include <memory>
#include <mutex>

namespace pv::threading {

// A shared pointer that threads load and replace as a whole. A reader takes a copy and keeps
// its object for as long as it needs, whatever replaces it meanwhile.
//
// A mutex held only while the pointer is copied or swapped guards it, for two reasons. libstdc++
// 12's std::atomic<std::shared_ptr> ends a load with a relaxed unlock, so the load's read of the
// pointer and a later store's write are not ordered (ThreadSanitizer reports it). And its lock
// spins: when hundreds of workers read at once and the holder is preempted, the others spin
// where a mutex lets them sleep. An object let go is destroyed outside the mutex.
template <typename T>
class SharedSlot {
public:
    SharedSlot() = default;
    explicit SharedSlot(std::shared_ptr<T> value)
        : value_(std::move(value)) {}
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    std::shared_ptr<T> Load() const {
        const std::lock_guard hold(mutex_);
        return value_;
    }
    void Store(std::shared_ptr<T> value) {
        const std::lock_guard hold(mutex_);
        value_.swap(value);
    }
    // Empties the slot if it holds `expected`; false if it holds another object or none.
    bool ClearIf(const T* expected) {
        std::shared_ptr<T> cleared;
        const std::lock_guard hold(mutex_);
        if (value_ == nullptr || value_.get() != expected) {
            return false;
        }
        cleared.swap(value_);
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

} // namespace pv::threading
