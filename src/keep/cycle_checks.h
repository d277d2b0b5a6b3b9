#pragma once

#include "proxylist/proxy_line.h"
#include "proxylist/proxy_table.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace pv::keep {

// A run's checks that have ended so far.
struct CheckCounts {
    int done = 0;
    int live = 0;
    int dead = 0;
};

// One cycle's checks under way. Used by the keeper's thread alone.
class CheckRun {
public:
    virtual ~CheckRun() = default;
    // Waits at most `wait` for checks to end; those that ended since the last call, each as
    // its index in the cycle's list and the row it left.
    virtual std::vector<std::pair<std::size_t, proxylist::ProxyRow>>
    TakeEnded(std::chrono::milliseconds wait) = 0;
    // Whether every check has ended, or the run has stopped.
    virtual bool Ended() = 0;
    // Ends the run: checks under way are abandoned, none starts.
    virtual void Stop() = 0;
    virtual CheckCounts Counts() = 0;
};

// What checks a cycle's proxies: the engine, on the command line; a fake in tests.
class CycleChecks {
public:
    virtual ~CycleChecks() = default;
    // Starts checking `proxies`; null when the checks cannot start (the reason said by the
    // checks themselves).
    virtual std::unique_ptr<CheckRun>
    Start(const std::vector<proxylist::ProxyAddress>& proxies) = 0;
};

} // namespace pv::keep
