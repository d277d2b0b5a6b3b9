#pragma once

#include "proxylist/proxy_protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::pool {

// A list of proxies the pool is fed from, as the user set it up.
struct SourceSettings {
    std::string name;
    // An http:// or https:// URL (its login included) or the absolute path of a local file.
    std::string location;
    std::int64_t everyMs = 30 * 60 * 1000;
    // Of lines that name no protocol.
    proxylist::ProxyProtocol protocol = proxylist::ProxyProtocol::kNotGiven;
    // The proxy a fetch goes through, as a URL (its login included); empty: none.
    std::string via;
    // "lines", "json", "csv" or "html"; empty: told by what a fetch brings.
    std::string format;
    // Below this share of live proxies among those it found (0-100), after enough of them,
    // the source is turned off.
    std::optional<double> minYieldPercent;
    friend bool operator==(const SourceSettings&, const SourceSettings&) = default;
};

enum class SourceOutcome : std::uint8_t { kFetched = 0, kNotModified = 1, kFailed = 2 };

// One fetch of a source and what it brought.
struct SourceFetch {
    std::int64_t atMs = 0;
    SourceOutcome outcome = SourceOutcome::kFailed;
    std::string why; // of a failure
    std::int64_t bytes = 0;
    std::int64_t tookMs = 0;
    int httpStatus = 0; // 0: a file, or no answer
    bool cut = false;   // it was longer than a fetch reads
    int found = 0;      // proxies it lists (each once)
    int added = 0;      // of those, new to the pool
    // What makes the next fetch conditional: the answer's ETag and Last-Modified, or what a
    // file looked like (its size, time and inode).
    std::string entityTag;
    std::string lastModified;
    friend bool operator==(const SourceFetch&, const SourceFetch&) = default;
};

// Whether and when a source is fetched next.
struct SourceStanding {
    int failures = 0; // fetches that failed in a row
    std::int64_t dueAtMs = 0;
    std::string disabled; // why it is not fetched any more; empty while it is
    friend bool operator==(const SourceStanding&, const SourceStanding&) = default;
};

struct SourceRecord {
    std::int64_t id = 0;
    SourceSettings settings;
    std::int64_t addedMs = 0;
    SourceStanding standing;
    std::optional<SourceFetch> last; // a fetch that failed, too
    int listed = 0; // proxies in the last list it brought (kept through 304s and failures)
    // The validators of the last list it brought, for the next fetch.
    std::string entityTag;
    std::string lastModified;
};

// What became of the proxies a source found first (those credited to it).
struct SourceFigures {
    std::int64_t sourceId = 0;
    int credited = 0;
    int liveNow = 0;
    int judged = 0;       // checked at least once (past new)
    int dayOld = 0;       // first seen a day ago or more
    int liveAfterDay = 0; // of those, good at a check a day or more after they were first seen
    std::optional<std::int64_t>
        medianLifetimeMs; // first seen to last good check, of those live once
};

// A source's location as it may be shown: a URL without its login.
std::string ShownLocation(std::string_view location);

// The figures of one source among those of all; null when it found no proxy.
const SourceFigures* FiguresOfSource(const std::vector<SourceFigures>& figures,
                                     std::int64_t sourceId);
// The middle of a source's proxies' lifetimes (the upper one of an even count); nothing for
// none. Reorders `lifetimes`.
std::optional<std::int64_t> MedianLifetime(std::vector<std::int64_t>& lifetimes);

// A least yield as the stores keep it: in hundredths of a percent.
std::int64_t BasisPointsOf(double percent);
double PercentOfBasisPoints(std::int64_t basisPoints);

} // namespace pv::pool
