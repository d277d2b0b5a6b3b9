#pragma once

#include "keep/keep_clock.h"
#include "pool/pool_store.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pv::keep {

struct SourceFetchLimits {
    int connectTimeoutMs = 5000;
    int verifyTimeoutMs = 15000; // for the whole answer
    std::size_t mostBytes = 32 * 1024 * 1024;
    // Looked at during a fetch: true ends it within a second.
    std::function<bool()> stopAsked;
};

// A failing source waits its interval doubled per failure in a row, never longer than this.
inline constexpr std::int64_t kLongestSourceWaitMs = 6LL * 60 * 60 * 1000;
// A source's yield is judged once this many of the proxies it found were checked.
inline constexpr int kYieldJudgedAfter = 200;

// What one fetch of a source brought: the fetch as the store writes it, and the proxies its
// list gives (each as often as it stands there).
struct SourceHarvest {
    pool::SourceFetch fetch;
    std::vector<pool::PoolProxy> proxies;
    int unusable = 0; // lines of its list that give no proxy
};

// Fetches a source once: its URL (conditionally, when the last list left validators), or its
// file when the file changed since. Never throws for what the source did.
SourceHarvest FetchSource(const pool::SourceRecord& source, const SourceFetchLimits& limits,
                          KeepClock& clock);

// When a source is fetched next after `fetch`: after its interval, or after a failure its
// interval doubled per failure in a row, at most kLongestSourceWaitMs.
pool::SourceStanding StandingAfter(const pool::SourceRecord& source,
                                   const pool::SourceFetch& fetch);

// Why a source is turned off for what its proxies are worth: its least yield is set and, of
// at least kYieldJudgedAfter proxies it found and that were checked, fewer are live now.
std::optional<std::string> YieldTooLow(const pool::SourceSettings& settings,
                                       const pool::SourceFigures& figures);

// Fetches a source and writes what it brought, its standing after, and whether its yield
// turns it off. Nothing when the source was removed meanwhile. Throws PoolError when the
// store fails.
std::optional<pool::SourceFetch> FetchIntoPool(pool::PoolStore& store,
                                               const pool::SourceRecord& source,
                                               const SourceFetchLimits& limits, KeepClock& clock);

} // namespace pv::keep
