// The API's answers that watch the pool rather than hand it out: the busiest upstreams, and
// what the dashboard charts.
#include "pool/utc_time.h"
#include "serve/api_answer_parts.h"

#include <algorithm>
#include <array>
#include <map>

namespace pv::serve::api_parts {

using nlohmann::ordered_json;

namespace {

// The most points the week's chart gets: one every half hour.
constexpr std::size_t kMostHistoryPoints = 7 * 48;
// bans_by_host lists at most this many hosts, those with the most banned pairs.
constexpr std::size_t kMostBannedHosts = 15;

// Upper bounds of the uptime buckets (percent over the day), the last one taking 100.
constexpr std::array<double, 6> kUptimeBounds = {50, 80, 90, 95, 99, 100.0001};
// The names pair with kUptimeBounds by index. upper_bound picks the first bound greater than the
// value: 99 lands on 100.0001 (index 5, "99-100") and 50 lands on 80 (index 1, "50-80"). The bound
// 100.0001 lets exactly 100 fall in the last bucket.
constexpr const char* kUptimeNames[] = {"<50", "50-80", "80-90", "90-95", "95-99", "99-100"};
// Upper bounds of the delay buckets (median over the day, ms), the last one open.
constexpr std::array<std::int64_t, 6> kDelayBounds = {100, 250, 500, 1000, 2000, 5000};
// There are seven names for six bounds. The last name is for values where upper_bound returns the
// end: 5000 gives index 6, ">=5000", while 100 gives index 1, "100-250".
constexpr const char* kDelayNames[] = {"<100",      "100-250",   "250-500", "500-1000",
                                       "1000-2000", "2000-5000", ">=5000"};

// The week's cycles that kept their states, at most kMostHistoryPoints of them: the last of
// each run of cycles that share a point.
ordered_json HistoryJson(const std::vector<pool::CycleFigures>& cycles) {
    // Only cycles that kept their states can be charted; the rest are skipped before the step is
    // worked out.
    std::vector<const pool::CycleFigures*> kept;
    for (const pool::CycleFigures& cycle : cycles) {
        if (cycle.states) {
            kept.push_back(&cycle);
        }
    }
    // The step is the ceiling of kept/336, and at least 1. For example, 700 kept cycles give a
    // step of 3, so 234 points.
    const std::size_t step =
        std::max<std::size_t>(1, (kept.size() + kMostHistoryPoints - 1) / kMostHistoryPoints);
    ordered_json points = ordered_json::array();
    for (std::size_t i = 0; i < kept.size(); i += step) {
        // Each point shows the last cycle of its group. min clips the final, partial group: with
        // 700 cycles and a step of 3, the point at 699 uses cycle 699.
        const pool::CycleFigures& last = *kept[std::min(i + step, kept.size()) - 1];
        ordered_json point = StatesJson(*last.states);
        point["time"] = pool::UtcTime(last.endedMs);
        points.push_back(point);
    }
    return points;
}

// names must hold at least counts.size() entries, since each count is paired with the name at its
// index.
ordered_json Buckets(const char* const* names, const std::vector<int>& counts) {
    ordered_json json = ordered_json::array();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        json.push_back({{"bucket", names[i]}, {"count", counts[i]}});
    }
    return json;
}

} // namespace

// The indexes 0 to 3 are cast to PoolState and keyed by PoolStateName, so the array's order is the
// enum's.
ordered_json StatesJson(const std::array<int, 4>& states) {
    ordered_json json;
    for (std::size_t state = 0; state < states.size(); ++state) {
        json[std::string(pool::PoolStateName(static_cast<pool::PoolState>(state)))] = states[state];
    }
    return json;
}

// Upstreams are written in the order given. last_used is null for one never used.
ordered_json UpstreamsJson(const std::vector<pool::TrafficRecord>& top) {
    ordered_json json = ordered_json::array();
    for (const pool::TrafficRecord& record : top) {
        ordered_json upstream;
        upstream["proxy"] = record.hostPort;
        upstream["state"] = std::string(pool::PoolStateName(record.state));
        upstream["requests"] = record.figures.requests;
        upstream["failures"] = record.figures.failures;
        upstream["bytes_in"] = record.figures.bytesIn;
        upstream["bytes_out"] = record.figures.bytesOut;
        upstream["last_used"] = record.figures.lastUsedMs
                                    ? ordered_json(pool::UtcTime(*record.figures.lastUsedMs))
                                    : ordered_json();
        json.push_back(upstream);
    }
    return json;
}

ApiAnswer DashboardData(const ApiContext& context) {
    const LiveSet& live = context.live;
    ordered_json json;
    json["read_at"] = pool::UtcTime(live.takenAtMs);
    json["states"] = StatesJson(live.states);
    // With no history, the chart gets an empty array.
    json["history"] = HistoryJson(context.history != nullptr ? *context.history
                                                             : std::vector<pool::CycleFigures>{});
    std::vector<int> uptime(kUptimeBounds.size(), 0);
    // There is one more delay bucket than bounds, for the open top bucket.
    std::vector<int> delay(kDelayBounds.size() + 1, 0);
    int uptimeUnknown = 0;
    for (const LiveProxy& proxy : live.proxies) {
        if (proxy.uptimeDay) {
            // Only a value above 100.0001 makes upper_bound return 6. min puts it in the last
            // bucket instead of past the end.
            const auto bucket = static_cast<std::size_t>(
                std::upper_bound(kUptimeBounds.begin(), kUptimeBounds.end(), *proxy.uptimeDay) -
                kUptimeBounds.begin());
            ++uptime[std::min(bucket, uptime.size() - 1)];
        } else {
            // Proxies with no day uptime are counted apart and go in no bucket.
            ++uptimeUnknown;
        }
        // The day's median delay is used when there is one, else the single delay. A proxy with
        // neither is left out of the delay chart.
        if (const auto ms = proxy.delayMedianMs ? proxy.delayMedianMs : proxy.delayMs) {
            ++delay[static_cast<std::size_t>(
                std::upper_bound(kDelayBounds.begin(), kDelayBounds.end(), *ms) -
                kDelayBounds.begin())];
        }
    }
    json["uptime"] = Buckets(kUptimeNames, uptime);
    json["uptime_unknown"] = uptimeUnknown;
    json["delay"] = Buckets(kDelayNames, delay);
    std::map<std::string, int> byHost;
    // An empty host asks Active for every host. The map counts active pairs per host and keeps the
    // hosts in alphabetical order.
    for (const pool::SiteBan& ban : context.bans.Active({}, context.nowMs)) {
        ++byHost[ban.host];
    }
    std::vector<std::pair<std::string, int>> hosts(byHost.begin(), byHost.end());
    // The stable sort orders hosts by count, highest first, and keeps ties alphabetical. For
    // example, a.com 3, b.com 3 and c.com 5 give c.com, a.com, b.com.
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Only the first kMostBannedHosts are kept.
    hosts.resize(std::min(hosts.size(), kMostBannedHosts));
    json["bans_by_host"] = ordered_json::array();
    for (const auto& [host, pairs] : hosts) {
        json["bans_by_host"].push_back({{"host", host}, {"pairs", pairs}});
    }
    if (context.gateway != nullptr) {
        ordered_json minutes = ordered_json::array();
        // minute.minute counts minutes, so multiplying by 60 * 1000 gives the milliseconds UtcTime
        // takes.
        for (const MinuteFigures& minute : context.gateway->LastHour(context.nowMs)) {
            minutes.push_back({{"time", pool::UtcTime(minute.minute * 60 * 1000)},
                               {"requests", minute.requests},
                               {"failures", minute.failures}});
        }
        json["gateway_minutes"] = minutes;
    } else {
        // null tells "no gateway" apart from a gateway with an empty hour.
        json["gateway_minutes"] = nullptr;
    }
    return JsonAnswer(200, json);
}

} // namespace pv::serve::api_parts
