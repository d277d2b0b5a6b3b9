/*
 * Works out how a proxy's verdict moves with each check result and when the proxy is looked at
 * next. AfterResult folds a result into the standing, NextDueMs turns the new standing into a due
 * time, and SpreadDue moves that time a little so that proxies do not stay in step.
 */
#include "pool/pool_schedule.h"

#include <algorithm>
#include <bit>

namespace pv::pool {

std::string_view PoolStateName(PoolState state) {
    switch (state) {
    case PoolState::kNew:
        return "new";
    case PoolState::kLive:
        return "live";
    case PoolState::kDead:
        return "dead";
    case PoolState::kRetired:
        return "retired";
    }
    // Reached only for a value outside the enum's four.
    return "new";
}

ProxyStanding AfterResult(ProxyStanding standing, bool success, const ScheduleSettings& settings) {
    standing.recentResults =
        static_cast<std::uint8_t>(((standing.recentResults << 1) | (success ? 1 : 0)) & 0b111);
    standing.recentCount = static_cast<std::uint8_t>(std::min(standing.recentCount + 1, 3));
    standing.consecutiveFailures = success ? 0 : standing.consecutiveFailures + 1;

    const int successes = std::popcount(standing.recentResults);
    const int failures = standing.recentCount - successes;
    // Live with results 011, a failure gives 110: two successes, so it stays live. Another failure
    // gives 100: two failures, so it turns dead.
    if (standing.state == PoolState::kNew || standing.state == PoolState::kRetired) {
        standing.state = success ? PoolState::kLive : PoolState::kDead;
    } else if (successes >= 2) {
        standing.state = PoolState::kLive;
    } else if (failures >= 2) {
        standing.state = PoolState::kDead;
    }
    // Checked last, so retirement overrides any state chosen above.
    if (standing.consecutiveFailures >= settings.retireAfter) {
        standing.state = PoolState::kRetired;
    }
    return standing;
}

std::int64_t NextDueMs(const ProxyStanding& standing, std::int64_t checkedAtMs,
                       const ScheduleSettings& settings) {
    switch (standing.state) {
    case PoolState::kRetired:
        return kNeverDue;
    case PoolState::kNew:
        return checkedAtMs;
    case PoolState::kLive:
        // A live proxy that just failed is live on the strength of its earlier results; it
        // is looked at again after the same interval, which settles the verdict either way.
        return checkedAtMs + settings.intervalMs;
    case PoolState::kDead:
        break;
    }
    // A dead proxy can have no failures in a row, as with results 001 after two failures, so it
    // waits at least one interval.
    const std::int64_t failures = std::max(standing.consecutiveFailures, 1);
    // Comparing against the quotient keeps intervalMs * failures from overflowing. With a 5 minute
    // interval and 100 failures the product would pass 6 hours, so the longest wait is taken.
    const std::int64_t wait = settings.intervalMs > settings.longestWaitMs / failures
                                  ? settings.longestWaitMs
                                  : settings.intervalMs * failures;
    return checkedAtMs + std::min(wait, settings.longestWaitMs);
}

std::int64_t SpreadDue(std::int64_t dueAtMs, std::int64_t checkedAtMs, std::int64_t id) {
    const std::int64_t wait = dueAtMs - checkedAtMs;
    if (dueAtMs == kNeverDue || wait <= 0) {
        return dueAtMs;
    }
    // splitmix64 of the two: a spread that looks random and is the same every time.
    std::uint64_t mixed = static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL ^
                          static_cast<std::uint64_t>(checkedAtMs);
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    mixed ^= mixed >> 31;
    const std::int64_t perTenThousand = static_cast<std::int64_t>(mixed % 2001) - 1000;
    // The offset, wait times perTenThousand over 10000, is split into whole ten-thousandths and a
    // remainder so that no product overflows. A 300000 ms wait with 500 moves the time 15000 ms
    // later.
    return dueAtMs + wait / 10000 * perTenThousand + wait % 10000 * perTenThousand / 10000;
}

} // namespace pv::pool
