#pragma once

#include "keep/keep_clock.h"
#include "keep/keeper_metrics.h"
#include "keep/source_fetch.h"
#include "pool/pool_store.h"

#include <chrono>
#include <functional>
#include <optional>

namespace pv::keep {

// Feeds a pool from its sources beside its keeper: fetches each source that is on when it
// falls due, one at a time on a thread of its own (never one of the checks'), and writes what
// it brought. A store that fails is tried again after kStoreRetry; a source that fails backs
// off (see StandingAfter).
class SourceFeeder {
public:
    static constexpr auto kLook = std::chrono::seconds(1);
    static constexpr auto kStoreRetry = std::chrono::seconds(5);

    // `metrics`, when given, counts each fetch.
    SourceFeeder(pool::PoolStore& store, const SourceFetchLimits& limits, KeepClock& clock,
                 SourceMetrics* metrics = nullptr)
        : store_(store)
        , limits_(limits)
        , clock_(clock)
        , metrics_(metrics) {}

    // Fetches every source due by now; how many it fetched.
    int FetchDue(const std::function<bool()>& stopAsked);
    // Fetches what falls due, looking every kLook (sources added meanwhile are seen then),
    // until `stopAsked`; a fetch under way then ends within a second.
    void Run(const std::function<bool()>& stopAsked);

private:
    pool::PoolStore& store_;
    SourceFetchLimits limits_;
    KeepClock& clock_;
    SourceMetrics* metrics_;
};

} // namespace pv::keep
