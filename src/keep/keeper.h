#pragma once

#include "keep/cycle_checks.h"
#include "keep/held_results.h"
#include "keep/keep_clock.h"
#include "keep/keep_sink.h"
#include "keep/keeper_metrics.h"
#include "pool/pool_schedule.h"
#include "pool/pool_store.h"
#include "proxylist/proxy_line.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pv::keep {

struct KeeperSettings {
    pool::ScheduleSettings schedule;
    // What the checks take a stored line without a protocol for.
    proxylist::ProxyProtocol bareLineProtocol = proxylist::ProxyProtocol::kHttp;
    // Results held in memory while the store does not take them.
    std::size_t storeBuffer = 100000;
    // Where the checks, cycles and the store's calls are counted; none: not counted.
    KeeperMetrics* metrics = nullptr;
};

enum class KeepEnd {
    kStopped,       // asked to stop
    kStoreReplaced, // the pool's file is no longer the one opened
    kChecksFailed,  // a cycle's checks could not start
};

// Keeps a pool: checks what is due, new proxies first, and writes the results in a transaction
// about every second; idle, it sleeps until the next proxy falls due, looking every
// kIdleLook whether the pool changed (an add, a client's report) and at most kLongestIdle.
// Once an hour, the store's upkeep. A store that fails is looked for again every
// kStoreRetry while results are held for it (see HeldResults).
class Keeper {
public:
    static constexpr auto kBatchInterval = std::chrono::seconds(1);
    static constexpr auto kIdleLook = std::chrono::milliseconds(500);
    static constexpr auto kLongestIdle = std::chrono::seconds(30);
    static constexpr auto kStoreRetry = std::chrono::seconds(1);
    // The most proxies one cycle takes on.
    static constexpr std::size_t kMostPerCycle = 1000000;

    Keeper(pool::PoolStore& store, CycleChecks& checks, KeepClock& clock, KeepSink& sink,
           const KeeperSettings& settings);

    // Keeps the pool until `stopAsked` is true (a cycle under way is stopped, and what it
    // checked written) or it cannot go on.
    KeepEnd Run(const std::function<bool()>& stopAsked);

private:
    bool StoreReplaced();
    // Checks one cycle's due proxies; how the keeper ends when the checks could not start or
    // the pool file was lost under them, else nothing.
    std::optional<KeepEnd> RunCycle(std::vector<pool::DueProxy> due,
                                    const std::function<bool()>& stopAsked);
    void IdleUntilDue(const std::function<bool()>& stopAsked);
    void UpkeepHourly();

    pool::PoolStore& store_;
    CycleChecks& checks_;
    KeepClock& clock_;
    KeepSink& sink_;
    KeeperSettings settings_;
    HeldResults results_;
    int cycle_ = 0;
    std::int64_t lastUpkeepHour_ = -1;
};

} // namespace pv::keep
