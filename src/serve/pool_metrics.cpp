/*
 * Writes a `LiveSet` snapshot and the ban counts as Prometheus text through `MetricsText`. Each
 * multi-sample family is declared with `Family` and then given one `Sample` per label value, while
 * `Single` writes a one-value gauge. All figures come from the snapshot already read, so writing
 * them calls no store.
 */
#include "serve/pool_metrics.h"

#include "pool/pool_schedule.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace pv::serve {

namespace {

// One sample per map entry, in the map's key order; an empty map writes no sample.
void WriteCounts(metrics::MetricsText& text, std::string_view name, std::string_view label,
                 const std::map<std::string, int>& counts) {
    for (const auto& [value, count] : counts) {
        text.Sample(name, {{label, value}}, std::int64_t{count});
    }
}

// The countries with the most live proxies, by name, and the rest as "other".
std::map<std::string, int> TopCountries(const std::map<std::string, int>& byCountry) {
    // Above kMostCountryLabels countries, `stable_sort` orders them by count and keeps the map's
    // alphabetical order among ties, so the same counts always pick the same 20. With 22
    // countries, the two smallest are summed into "other". `+=` merges the sum into a country
    // literally named "other" if it made the top.
    if (byCountry.size() <= kMostCountryLabels) {
        return byCountry;
    }
    std::vector<std::pair<std::string, int>> sorted(byCountry.begin(), byCountry.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::map<std::string, int> top(sorted.begin(), sorted.begin() + kMostCountryLabels);
    int other = 0;
    for (auto it = sorted.begin() + kMostCountryLabels; it != sorted.end(); ++it) {
        other += it->second;
    }
    top["other"] += other;
    return top;
}

} // namespace

void WritePoolMetrics(metrics::MetricsText& text, const LiveSet& live, BanBook::Counts bans,
                      bool storeUp) {
    text.Family("proxy_verifier_pool_proxies", "gauge", "Proxies of the pool by state.");
    // The array index is the PoolState value itself, so each of the four states is written, zeros
    // included.
    for (std::size_t state = 0; state < live.states.size(); ++state) {
        text.Sample("proxy_verifier_pool_proxies",
                    {{"state", pool::PoolStateName(static_cast<pool::PoolState>(state))}},
                    std::int64_t{live.states[state]});
    }
    text.Family("proxy_verifier_pool_live_proxies_by_protocol", "gauge",
                "Live proxies by the protocol they are spoken to with.");
    WriteCounts(text, "proxy_verifier_pool_live_proxies_by_protocol", "protocol", live.byProtocol);
    text.Family("proxy_verifier_pool_live_proxies_by_anonymity", "gauge",
                "Live proxies by how much of their client they hide.");
    WriteCounts(text, "proxy_verifier_pool_live_proxies_by_anonymity", "anonymity",
                live.byAnonymity);
    text.Family("proxy_verifier_pool_live_proxies_by_country", "gauge",
                "Live proxies by the country of their exit address: the 20 largest, the rest "
                "as other.");
    WriteCounts(text, "proxy_verifier_pool_live_proxies_by_country", "country",
                TopCountries(live.byCountry));
    text.Family("proxy_verifier_pool_live_proxies_by_source", "gauge",
                "Live proxies by the source that found them first.");
    // Sources with no live proxy are added at 0 so that their series stays present. `try_emplace`
    // leaves existing counts as they are.
    std::map<std::string, int> bySource = live.bySource;
    for (const auto& source : live.sources) {
        bySource.try_emplace(source.settings.name, 0);
    }
    WriteCounts(text, "proxy_verifier_pool_live_proxies_by_source", "source", bySource);
    int fromSources = 0;
    for (const auto& [name, count] : live.bySource) {
        fromSources += count;
    }
    text.Single("proxy_verifier_pool_live_proxies_without_source", "gauge",
                "Live proxies no source found: added by hand.",
                std::int64_t{static_cast<std::int64_t>(live.proxies.size()) - fromSources});
    text.Family("proxy_verifier_pool_profile_proxies", "gauge",
                "Proxies by state for each check profile.");
    for (const pool::ProfileCounts& profile : live.profiles) {
        for (std::size_t state = 0; state < profile.states.size(); ++state) {
            text.Sample("proxy_verifier_pool_profile_proxies",
                        {{"profile", profile.profile},
                         {"state", pool::PoolStateName(static_cast<pool::PoolState>(state))}},
                        std::int64_t{profile.states[state]});
        }
    }
    text.Single("proxy_verifier_pool_checked_last_minute", "gauge",
                "Proxies whose last check ended within the last minute.",
                std::int64_t{live.checkedLastMinute});
    text.Single("proxy_verifier_pool_banned_pairs", "gauge",
                "Pairs of a proxy and a site under a ban now.", std::int64_t{bans.pairs});
    text.Single("proxy_verifier_pool_banned_hosts", "gauge",
                "Sites that ban at least one proxy now.", std::int64_t{bans.hosts});
    text.Single("proxy_verifier_pool_read_timestamp_seconds", "gauge",
                "When the figures were read from the store, in seconds since the epoch.",
                static_cast<double>(live.takenAtMs) / 1000.0);
    text.Single("proxy_verifier_store_up", "gauge",
                "1 while the pool's store answers, 0 while it does not.",
                std::int64_t{storeUp ? 1 : 0});
}

} // namespace pv::serve
