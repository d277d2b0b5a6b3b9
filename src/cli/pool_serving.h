#pragma once

#include "cli/pool_options.h"
#include "keep/keeper_metrics.h"

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace pv::cli {

// What the servers show beside the pool and the gateway: the keeper's and its sources'
// figures (none for `serve`), and the count that asks the access log to reopen (SIGUSR1).
struct ServedFigures {
    const keep::KeeperMetrics* keeper = nullptr;
    const keep::SourceMetrics* sources = nullptr;
    const std::atomic<int>* logReopens = nullptr;
};

// The servers of a pool (its API, its gateway, its metrics), each on a thread of its own, over a
// live set read from the pool's file; they stop when this goes.
class PoolServers {
public:
    PoolServers();
    ~PoolServers();
    PoolServers(const PoolServers&) = delete;
    PoolServers& operator=(const PoolServers&) = delete;

    // Opens the pool, listens and serves; false, with the reason told on `err`, when it cannot
    // (a pool that cannot be read, an address taken, a key missing off loopback). Says on
    // `err` where it serves unless `quiet`.
    bool Start(const std::string& pool, const ServeOptions& options,
               const pool::ScheduleSettings& schedule,
               const std::function<std::int64_t()>& wallClockMs, bool quiet, std::ostream& err,
               const ServedFigures& figures = {});
    void Stop();
    // What the keeper beside the servers meets in the store: health says it while it is not
    // empty. Nothing without servers.
    void SetKeeperError(std::string error);
    // Why the pool file the servers read is gone (see LiveSetSource::LostReason); empty while
    // it is there.
    std::string LostReason() const;

    // What runs while it serves.
    struct Running;

private:
    std::unique_ptr<Running> running_;
};

// `serve`: serves the pool until `interrupts` is above 0. The exit code.
int ServePool(const std::string& pool, const ServeOptions& options,
              const std::function<std::int64_t()>& wallClockMs, std::ostream& err,
              const std::atomic<int>& interrupts, const std::atomic<int>* logReopens = nullptr);

} // namespace pv::cli
