#pragma once

#include "cli/pool_options.h"

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace pv::cli {

// The servers of a pool (its API, its gateway), each on a thread of its own, over a live set read
// from the pool's file; they stop when this goes.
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
               const std::function<std::int64_t()>& wallClockMs, bool quiet, std::ostream& err);
    void Stop();
    // What the keeper beside the servers meets in the store: health says it while it is not
    // empty. Nothing without servers.
    void SetKeeperError(std::string error);
    // Why the pool file the servers read is gone (see LiveSetSource::LostReason); empty while
    // it is there.
    std::string LostReason() const;

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

// `serve`: serves the pool until `interrupts` is above 0. The exit code.
int ServePool(const std::string& pool, const ServeOptions& options,
              const std::function<std::int64_t()>& wallClockMs, std::ostream& err,
              const std::atomic<int>& interrupts);

} // namespace pv::cli
