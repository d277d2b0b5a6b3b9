#pragma once

#include "judge/anonymity.h"
#include "pool/pool_proxy.h"
#include "pool/pool_schedule.h"
#include "pool/pool_sources.h"
#include "pool/profile_results.h"
#include "pool/site_bans.h"
#include "pool/upstream_traffic.h"
#include "pool/uptime_rings.h"
#include "proxylist/proxy_protocol.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pv::pool {

// A store that cannot do what it was asked: its message says why, for the user.
class PoolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AddReport {
    int added = 0;
    int alreadyThere = 0;
    int revived = 0; // retired proxies added again: checked anew
    int unusable = 0;
};

// How a command uses a store.
enum class StoreAccess {
    kRead,   // lists and figures; the pool must exist
    kAdd,    // adds; the pool is made when missing
    kChange, // removes, and what clients saw; the pool must exist
    kKeep,   // a keeper: the pool must exist
};

// A proxy the keeper is to check, with what the check's result is weighed against.
struct DueProxy {
    std::int64_t id = 0;
    PoolProxy proxy;
    ProxyStanding standing;
    UptimeRings uptime;
    // Which writing of the proxy's record this was read from (0: not told). A store that
    // several processes write weighs a result again when the record changed since.
    std::int64_t revision = 0;
};

// What the keeper learned of a proxy by one check, and what follows from it.
struct ProxyUpdate {
    std::int64_t id = 0;
    std::int64_t revision = 0; // of the record the result was weighed against
    std::int64_t checkedAtMs = 0;
    bool success = false;
    std::int64_t delayMs = 0; // of a success
    std::string reason;       // why it failed; empty for a success
    ProxyStanding standing;
    std::int64_t dueAtMs = 0;
    UptimeRings uptime;
    // What a successful check learned; empty or kNotKnown when nothing.
    proxylist::ProxyProtocol checkedAs = proxylist::ProxyProtocol::kNotGiven;
    std::string exitAddress;
    judge::Anonymity anonymity = judge::Anonymity::kNotKnown;
    std::string country;
};

// A proxy as the pool's lists show it.
struct PoolRecord {
    std::int64_t id = 0;
    PoolProxy proxy;
    ProxyStanding standing;
    std::int64_t firstSeenMs = 0;
    std::optional<std::int64_t> lastCheckedMs;
    std::optional<std::int64_t> lastSuccessMs;
    std::int64_t dueAtMs = 0;
    std::string lastReason;
    std::optional<std::int64_t> delayMs; // of the last success
    proxylist::ProxyProtocol checkedAs = proxylist::ProxyProtocol::kNotGiven;
    std::string exitAddress;
    judge::Anonymity anonymity = judge::Anonymity::kNotKnown;
    std::string country;
    UptimeRings uptime;
    // Over the day's results, as of the last hourly upkeep.
    std::optional<std::int64_t> delayMedianMs;
    std::optional<std::int64_t> delayP90Ms;
    std::int64_t sourceId = 0; // the source that found it first; 0: none (added by hand)
    TrafficFigures traffic;    // what gateways carried through it
};

// Which proxies a list shows; each filter given narrows it.
struct ListFilter {
    std::optional<PoolState> state = PoolState::kLive; // none: every state
    std::optional<proxylist::ProxyProtocol> protocol;  // as given, or as found out
    std::string country;                               // empty: any
    judge::Anonymity minAnonymity = judge::Anonymity::kNotKnown;
    std::optional<std::int64_t> maxDelayMs; // the last success's delay
    std::optional<double> minUptimePercent; // over the last day
    std::optional<std::int64_t> sourceId;   // found first by this source
    std::string profile;                    // live for this check profile too; empty: any
    std::optional<std::size_t> limit;
};

struct PoolStats {
    int proxies[4] = {}; // by PoolState
    int dueNow = 0;
    std::optional<std::int64_t> nextDueMs;
    int checksLastHour = 0;
    int checksLastDay = 0;
    std::int64_t storeBytes = 0;
};

// One cycle of the keeper, as the servers' figures show it.
// The keeper's cycles a pool keeps: a week of them at one every 30 seconds.
inline constexpr int kCyclesKept = 7 * 24 * 120;

struct CycleFigures {
    std::int64_t startedMs = 0;
    std::int64_t endedMs = 0;
    int checked = 0;
    int good = 0;
    // The pool's proxies by state (PoolState) as the cycle ended; none for a cycle recorded
    // before they were kept.
    std::optional<std::array<int, 4>> states;
    friend bool operator==(const CycleFigures&, const CycleFigures&) = default;
};

// What a client of the pool saw of a proxy: a tunnel through it that opened or failed, or
// its report that the proxy failed it. Weighed as a check's result.
struct ServedResult {
    std::int64_t id = 0;
    std::int64_t atMs = 0;
    bool success = false;
    std::int64_t delayMs = 0; // of a success
    std::string reason;       // why it failed; empty for a success
};

// A pool of proxies and their results. Keepers write results; any number of readers (lists,
// servers) and adders may work beside them.
class PoolStore {
public:
    virtual ~PoolStore() = default;

    // Adds proxies not in the pool yet (same protocol, host, port and login); a retired one
    // becomes new again.
    virtual AddReport Add(std::span<const PoolProxy> proxies, std::int64_t nowMs) = 0;
    // Removes these proxies; returns how many were there.
    virtual int Remove(std::span<const PoolProxy> proxies) = 0;
    // Proxies due by now, new ones first, then the longest due; at most `limit`.
    virtual std::vector<DueProxy> Due(std::int64_t nowMs, std::size_t limit) = 0;
    // When the next proxy falls due; nothing when none will (an empty or all-retired pool).
    virtual std::optional<std::int64_t> NextDueMs() = 0;
    // Writes a batch of results at once: all of them or, after a crash, none.
    virtual void Write(std::span<const ProxyUpdate> updates) = 0;
    // Sums raw results older than a day per proxy and day, drops sums older than 30 days,
    // refreshes each proxy's delay over the day, forgets runs of bans that ended and drops
    // the profiles not seen for kProfileKeptMs.
    virtual void Upkeep(std::int64_t nowMs) = 0;
    // Hands each proxy the filter lets through to `each`, live ones fastest first, one at a
    // time: a list of any length takes no more memory than one record.
    virtual void ForEachListed(const ListFilter& filter, std::int64_t nowMs,
                               const std::function<void(const PoolRecord&)>& each) = 0;
    std::vector<PoolRecord> List(const ListFilter& filter, std::int64_t nowMs) {
        std::vector<PoolRecord> records;
        ForEachListed(filter, nowMs,
                      [&records](const PoolRecord& record) { records.push_back(record); });
        return records;
    }
    virtual PoolStats Stats(std::int64_t nowMs) = 0;
    // How many proxies are in each state (by PoolState): the part of Stats that needs no
    // look at their results.
    virtual std::array<int, 4> StateCounts() = 0;
    // A number that changes whenever the pool's contents may have: what was read before is
    // still current while it stays the same.
    virtual std::int64_t ChangeStamp() = 0;
    // How many proxies were checked at or after `sinceMs`.
    virtual int CheckedSince(std::int64_t sinceMs) = 0;
    // Bytes the store takes now.
    virtual std::int64_t StoreBytes() = 0;

    // The keeper's cycles: the last kCyclesKept are kept.
    virtual void RecordCycle(const CycleFigures& cycle) = 0;
    virtual std::optional<CycleFigures> LastCycle() = 0;
    // The cycles kept that started at or after `sinceMs`, the oldest first.
    virtual std::vector<CycleFigures> Cycles(std::int64_t sinceMs) = 0;
    // Adds what gateways carried through proxies, in one transaction; a proxy no longer in
    // the pool is passed over. It changes no verdict: the change stamp stays as it was.
    virtual void AddTraffic(std::span<const UpstreamTraffic> traffic) = 0;
    // The proxies that carried the most requests, at most `limit`, the most first.
    virtual std::vector<TrafficRecord> TopTraffic(std::size_t limit) = 0;
    // Writes what clients saw, each weighed against the proxy's standing as it is now, in one
    // transaction. A failure makes the proxy due at once, so that the keeper checks it soon.
    // A result for a proxy no longer in the pool is dropped.
    virtual void RecordServed(std::span<const ServedResult> results,
                              const ScheduleSettings& schedule) = 0;
    // The sources the pool is fed from. Adding one throws PoolError when a source of that
    // name is there; it is due at once.
    virtual std::int64_t AddSource(const SourceSettings& settings, std::int64_t nowMs) = 0;
    // By name.
    virtual std::vector<SourceRecord> Sources() = 0;
    // Removes a source; `withProxies` removes too the proxies it lists or found first that no
    // other source lists. Nothing when there is no source of that name; else how many proxies
    // went with it.
    virtual std::optional<int> RemoveSource(const std::string& name, bool withProxies) = 0;
    // Writes a fetch of a source and its standing after it. A fetch that brought a list adds
    // its proxies (those new to the pool credited to the source) and makes them the list the
    // source gives; a 304 or a failure leaves the pool and that list as they were. Answers the
    // fetch as written, its counts filled in (a 304 lists what the list before did); nothing
    // when the source is gone.
    virtual std::optional<SourceFetch> RecordSourceFetch(std::int64_t sourceId,
                                                         const SourceFetch& fetch,
                                                         std::span<const PoolProxy> found,
                                                         const SourceStanding& next) = 0;
    // Sets whether and when a source is fetched next.
    virtual void SetSourceStanding(std::int64_t sourceId, const SourceStanding& standing) = 0;
    // What became of the proxies each source found first, of sources that found any.
    virtual std::vector<SourceFigures> SourceFiguresOf(std::int64_t nowMs) = 0;
    // Writes what sites did with requests proxies carried, in one transaction: a ban starts
    // or lengthens the pair's run (NextBanOf), an answer that was no ban ends it. A result for
    // a proxy no longer in the pool is dropped. The proxies' own verdicts stay as they are.
    virtual void RecordSiteResults(std::span<const SiteResult> results,
                                   const BanSettings& settings) = 0;
    // The pairs whose run of bans is remembered at `nowMs` (banned now, or their last ban
    // ended less than kBanRunKeptMs ago), of `host` (as SiteHost gives it; empty: every
    // host), by host, then id. Upkeep forgets the rest.
    virtual std::vector<SiteBan> SiteBans(const std::string& host, std::int64_t nowMs) = 0;
    // The check profiles a keeper checks now, seen at `nowMs`: what the pool keeps of a profile
    // not seen for kProfileKeptMs goes with the upkeep.
    virtual void NoteProfiles(std::span<const std::string> names, std::int64_t nowMs) = 0;
    // Proxies live by the main check whose check for `profile` is due by `nowMs`: those never
    // checked for it first, then the longest due; at most `limit`.
    virtual std::vector<ProfileDue> DueForProfile(const std::string& profile, std::int64_t nowMs,
                                                  std::size_t limit) = 0;
    // Writes a batch of a profile's results in one transaction; a result for a proxy no
    // longer in the pool is dropped. The proxies' own verdicts stay as they are.
    virtual void WriteProfileResults(const std::string& profile,
                                     std::span<const ProfileUpdate> updates) = 0;
    // Every profile the pool keeps, by name.
    virtual std::vector<ProfileCounts> ProfileCountsOf() = 0;

    // Why the pool this store opened is no longer there to be written: its file removed,
    // replaced by another or emptied. A keeper then stops rather than write into a file
    // someone else made. Nothing while it is there; a pool on Redis that is gone makes its
    // calls fail instead, as a store that does not answer.
    virtual std::optional<std::string> Lost() { return std::nullopt; }
};

} // namespace pv::pool
