#include "cli/held_results.h"

namespace pv::cli {

HeldResults::HeldResults(pool::PoolStore& store, std::size_t most, std::ostream& err)
    : store_(store)
    , most_(most)
    , err_(err) {}

void HeldResults::Write(std::vector<pool::ProxyUpdate> results) {
    if (held_.empty() && !lost_) {
        try {
            store_.Write(results);
            return;
        } catch (const pool::PoolError& error) {
            lost_ = true;
            err_ << "proxy-verifier-cli: the store failed (" << error.what()
                 << "); checking on, holding at most " << most_ << " results until it answers\n"
                 << std::flush;
        }
    }
    for (pool::ProxyUpdate& result : results) {
        held_.push_back(std::move(result));
    }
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
    const std::vector<pool::ProxyUpdate> all(held_.begin(), held_.end());
    try {
        store_.Write(all);
    } catch (const pool::PoolError&) {
        return false;
    }
    err_ << "proxy-verifier-cli: the store answers again: wrote " << all.size()
         << " held results (at most " << heldMost_ << " held at once), dropped " << dropped_ << "\n"
         << std::flush;
    held_.clear();
    lost_ = false;
    heldMost_ = 0;
    dropped_ = 0;
    return true;
}

} // namespace pv::cli
