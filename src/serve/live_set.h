#pragma once

#include "judge/anonymity.h"
#include "pool/pool_store.h"
#include "proxylist/proxy_protocol.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace pv::serve {

// A live proxy as the servers hand it out.
struct LiveProxy {
    std::int64_t id = 0;
    proxylist::ProxyProtocol protocol = proxylist::ProxyProtocol::kHttp; // as it is spoken to
    std::string url;  // scheme://[user:password@]host:port, usable as it stands
    std::string host; // as a URL writes it: IPv6 in brackets
    std::string port;
    std::string user;     // UTF-8; empty without a login
    std::string password; // UTF-8
    std::string country;
    std::string exitAddress;
    judge::Anonymity anonymity = judge::Anonymity::kNotKnown;
    std::optional<std::int64_t> delayMs; // of the last check
    std::optional<std::int64_t> delayMedianMs;
    std::optional<double> uptimeHour; // percent
    std::optional<double> uptimeDay;
    std::optional<double> uptimeWeek;
    std::optional<std::int64_t> lastCheckedMs;
    std::string source; // the name of the source that found it first; empty: none

    // "host:port", as the servers name the proxy that served a client.
    std::string HostPort() const { return host + ":" + port; }
};

// Which live proxies a client wants; each filter given narrows it.
struct LiveFilter {
    std::optional<proxylist::ProxyProtocol> protocol;
    std::string country; // ISO code, any letter case; empty: any
    judge::Anonymity minAnonymity = judge::Anonymity::kNotKnown;
    std::optional<std::int64_t> maxDelayMs;
    // Of the median delay over the day; of the last check's while there is none yet.
    std::optional<std::int64_t> maxDelayMedianMs;
    std::optional<double> minUptimePercent; // over the last day
    std::optional<std::string> source;      // found first by the source of this name
    std::vector<std::int64_t> passedOver;   // the ids of proxies left out, ascending
    // The ids of the only proxies let through, ascending (those live for a check profile);
    // null: any.
    std::shared_ptr<const std::vector<std::int64_t>> onlyIds;

    bool Matches(const LiveProxy& proxy) const;
    bool Empty() const;
};

// The pool's live proxies at one moment, best first (uptime over the day, then delay), and
// the counts the figures show.
struct LiveSet {
    std::int64_t takenAtMs = 0;
    std::vector<LiveProxy> proxies;
    std::unordered_map<std::string, std::size_t> byUrl;
    std::array<int, 4> states{}; // every proxy of the pool, by PoolState
    std::map<std::string, int> byProtocol;
    std::map<std::string, int> byCountry;
    std::map<std::string, int> byAnonymity;
    int checkedLastMinute = 0;
    std::optional<pool::CycleFigures> lastCycle;
    // The pool's sources, and what became of their proxies as of sourceFiguresAtMs.
    std::vector<pool::SourceRecord> sources;
    std::vector<pool::SourceFigures> sourceFigures;
    std::int64_t sourceFiguresAtMs = 0;
    std::map<std::string, int> bySource; // live proxies by the source that found them first
    // The check profiles the pool keeps, and the ids of the live proxies live for each,
    // ascending.
    std::vector<pool::ProfileCounts> profiles;
    std::map<std::string, std::shared_ptr<const std::vector<std::int64_t>>> liveByProfile;

    // The proxy a URL this set handed out names; null for any other.
    const LiveProxy* Find(const std::string& url) const;
    // The proxy `text` names in any notation a list takes ("host:port", "user:pw@host:port",
    // "host:port:user:pw", a URL): the first live one of that host and port whose protocol
    // and login agree with what the text gives. Null when none is live.
    const LiveProxy* FindWritten(std::string_view text) const;
    // Up to `count` different proxies the filter lets through, picked at random.
    std::vector<const LiveProxy*> Random(const LiveFilter& filter, std::size_t count,
                                         std::mt19937_64& random) const;
};

// What a source's figures are taken from the set before for, at most: they go through every
// proxy a source found, a list through the live ones only.
inline constexpr std::int64_t kSourceFiguresKeptMs = 60 * 1000;

// The live proxies of `store` now; the sources' figures as `before` had them while they are
// younger than kSourceFiguresKeptMs.
LiveSet ReadLiveSet(pool::PoolStore& store, std::int64_t nowMs, const LiveSet* before = nullptr);

// The URL a client uses for a proxy: its scheme (the one it was checked with when its line
// named none), the login with each byte a URL cannot hold escaped, the host, the port.
LiveProxy LiveProxyOf(const pool::PoolRecord& record, std::int64_t nowMs);

} // namespace pv::serve
