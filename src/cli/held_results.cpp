/*
 * Writes results to the pool store, and while the store throws PoolError, holds at most `most` of
 * them, dropping the oldest, and tries them again on each later Write. lost_ marks an outage so it
 * is reported once; Recovered reports the results written, clears the counters and calls
 * onStoreState_ with an empty message.
 */
#include "cli/held_results.h"

namespace pv::cli {

HeldResults::HeldResults(pool::PoolStore& store, std::size_t most, std::ostream& err)
    : store_(store)
    , most_(most)
    , err_(err) {}

void HeldResults::Write(std::vector<pool::ProxyUpdate> results) {
    // Results go straight to the store only when none are held, so held results are always written
    // before newer ones.
    if (held_.empty()) {
        try {
            store_.Write(results);
            if (lost_) {
                // Nothing was held (all of it dropped): the store is back all the same.
                Recovered(0);
            }
            return;
        } catch (const pool::PoolError& error) {
            if (!lost_) {
                lost_ = true;
                err_ << "proxy-verifier-cli: the store failed (" << error.what()
                     << "); checking on, holding at most " << most_ << " results until it answers\n"
                     << std::flush;
                if (onStoreState_) {
                    onStoreState_(error.what());
                }
            }
        }
    }
    for (pool::ProxyUpdate& result : results) {
        held_.push_back(std::move(result));
    }
    // E.g. most 3, two held and two new: the oldest is dropped, dropped_ becomes 1.
    while (held_.size() > most_) {
        held_.pop_front();
        ++dropped_;
    }
    heldMost_ = std::max(heldMost_, held_.size());
    WriteHeld();
}

bool HeldResults::WriteHeld() {
    if (held_.empty()) {
        return true;
    }
    // A copy, so a failed write leaves the held queue as it was.
    const std::vector<pool::ProxyUpdate> all(held_.begin(), held_.end());
    try {
        store_.Write(all);
    } catch (const pool::PoolError&) {
        return false;
    }
    held_.clear();
    Recovered(all.size());
    return true;
}

void HeldResults::Recovered(std::size_t written) {
    err_ << "proxy-verifier-cli: the store answers again: wrote " << written
         << " held results (at most " << heldMost_ << " held at once), dropped " << dropped_ << "\n"
         << std::flush;
    lost_ = false;
    heldMost_ = 0;
    dropped_ = 0;
    if (onStoreState_) {
        onStoreState_({});
    }
}

} // namespace pv::cli
