#pragma once

#include <cstdint>
#include <string_view>

namespace pv::pool {

// Where a kept proxy stands. A new proxy has not been checked; a retired one failed so many
// times in a row that it is no longer checked, until it is added again.
enum class PoolState : std::uint8_t { kNew = 0, kLive = 1, kDead = 2, kRetired = 3 };

// "new", "live", "dead", "retired".
std::string_view PoolStateName(PoolState state);

struct ScheduleSettings {
    std::int64_t intervalMs = 5 * 60 * 1000;
    // A dead proxy waits the interval times its failures in a row, but never longer than this.
    std::int64_t longestWaitMs = 6 * 60 * 60 * 1000;
    int retireAfter = 12; // failures in a row
};

// A proxy's verdict and the results it rests on.
struct ProxyStanding {
    PoolState state = PoolState::kNew;
    int consecutiveFailures = 0;
    // The last three results, the newest in bit 0 (1: success), and how many there are (0 to 3).
    std::uint8_t recentResults = 0;
    std::uint8_t recentCount = 0;
    friend bool operator==(const ProxyStanding&, const ProxyStanding&) = default;
};

// The standing after one more result. The first result gives a new proxy its state; after
// that the state changes only when two of the last three results agree against it, so one
// slow answer never flips a verdict. Failures in a row retire the proxy.
ProxyStanding AfterResult(ProxyStanding standing, bool success, const ScheduleSettings& settings);

// When a proxy checked at `checkedAtMs` is due again: a live one after the interval, a dead
// one after the interval times its failures in a row (at most the longest wait). A retired
// proxy is never due (the largest time).
std::int64_t NextDueMs(const ProxyStanding& standing, std::int64_t checkedAtMs,
                       const ScheduleSettings& settings);

inline constexpr std::int64_t kNeverDue = INT64_MAX;

// A due time moved by up to a tenth of its wait either way, by the proxy's id and the time of
// its check, so that proxies added at once do not stay in lockstep for ever. The same check
// always gets the same time; a time that is now or never stays as it is.
std::int64_t SpreadDue(std::int64_t dueAtMs, std::int64_t checkedAtMs, std::int64_t id);

} // namespace pv::pool
