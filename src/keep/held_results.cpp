/*
 * Sends check results to the pool store and keeps them in a bounded deque while writes fail, then
 * flushes that deque once a write succeeds. Write goes straight to the store only while nothing is
 * held, so results reach it in the order they came. WriteHeld flushes the whole deque in one call.
 * Recovered then reports the outage's figures to the sink and resets them.
 */
#include "keep/held_results.h"

namespace pv::keep {

HeldResults::HeldResults(pool::PoolStore& store, std::size_t most, KeepSink& sink,
                         KeeperMetrics* metrics)
    : store_(store)
    , most_(most)
    , sink_(sink)
    , metrics_(metrics) {}

void HeldResults::StoreWrite(std::span<const pool::ProxyUpdate> results) {
    try {
        const StoreTimer timer(metrics_ != nullptr ? &metrics_->storeWriteSeconds : nullptr);
        store_.Write(results);
    } catch (const pool::PoolError&) {
        if (metrics_ != nullptr) {
            metrics_->storeErrors.Add();
        }
        // Rethrown so the caller decides whether to hold. The timer's destructor has already
        // observed the failed call's time during unwinding.
        throw;
    }
}

void HeldResults::Write(std::vector<pool::ProxyUpdate> results) {
    if (held_.empty()) {
        try {
            StoreWrite(results);
            if (lost_) {
                // Nothing was held (all of it dropped): the store is back all the same.
                Recovered(0);
            }
            return;
        } catch (const pool::PoolError& error) {
            // Only the first failure of an outage reaches the sink; later ones are held silently.
            if (!lost_) {
                lost_ = true;
                sink_.WritesHeld(error.what(), most_);
            }
        }
    }
    for (pool::ProxyUpdate& result : results) {
        held_.push_back(std::move(result));
    }
    // Example: most_ 3, 2 held and 2 more come, so 4 are held; the oldest goes and dropped_
    // becomes 1.
    while (held_.size() > most_) {
        held_.pop_front();
        ++dropped_;
    }
    heldMost_ = std::max(heldMost_, held_.size());
    WriteHeld();
    if (metrics_ != nullptr) {
        metrics_->heldResults.Set(static_cast<std::int64_t>(held_.size()));
    }
}

bool HeldResults::WriteHeld() {
    if (held_.empty()) {
        return true;
    }
    const std::vector<pool::ProxyUpdate> all(held_.begin(), held_.end());
    try {
        StoreWrite(all);
    } catch (const pool::PoolError&) {
        return false;
    }
    held_.clear();
    if (metrics_ != nullptr) {
        metrics_->heldResults.Set(0);
    }
    Recovered(all.size());
    return true;
}

void HeldResults::Recovered(std::size_t written) {
    sink_.WritesBack(written, heldMost_, dropped_);
    lost_ = false;
    heldMost_ = 0;
    dropped_ = 0;
}

} // namespace pv::keep
