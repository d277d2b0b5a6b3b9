#pragma once

#include "keep/keep_sink.h"
#include "keep/keeper_metrics.h"
#include "pool/pool_store.h"

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

namespace pv::keep {

// Results on their way to the store: written at once while it answers, held in memory while
// it does not, and written when it answers again. At most `most` are held: past that the
// oldest go, since a later check of the proxy tells more. `sink` is told when writes first
// fail, and what was held and dropped when the store comes back.
class HeldResults {
public:
    // `metrics`, when given, has the writes timed and the failures counted.
    HeldResults(pool::PoolStore& store, std::size_t most, KeepSink& sink,
                KeeperMetrics* metrics = nullptr);

    // Writes `results` with those held before them; never throws for the store's sake.
    void Write(std::vector<pool::ProxyUpdate> results);
    // Tries to write what is held; true when nothing is held any more.
    bool WriteHeld();
    std::size_t Held() const { return held_.size(); }

private:
    void Recovered(std::size_t written);
    void StoreWrite(std::span<const pool::ProxyUpdate> results);

    pool::PoolStore& store_;
    std::size_t most_;
    KeepSink& sink_;
    KeeperMetrics* metrics_;
    std::deque<pool::ProxyUpdate> held_;
    bool lost_ = false;
    std::size_t heldMost_ = 0; // since the store was lost
    std::size_t dropped_ = 0;
};

} // namespace pv::keep
