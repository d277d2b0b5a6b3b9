/*
 * Answers the pool's HTTP API by path and returns the status, content type and body for each.
 * AnswerApiRequest reads the target and routes it, and each path's function reads only the
 * ApiContext it is handed. The listing paths first turn query parameters into a LiveFilter
 * (FilterOf), then a format and a count, and each bad parameter becomes a 400 that names it. Every
 * JSON body is produced by Dump, and each refusal carries JsonError's {"error": ...} body.
 */
#include "serve/api_answers.h"

#include "pool/utc_time.h"
#include "serve/api_answer_parts.h"
#include "serve/http_query.h"
#include "serve/source_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <variant>

namespace pv::serve {

namespace {

using nlohmann::ordered_json;
using namespace api_parts;

constexpr std::size_t kMostRandom = 1000;

template <typename T>
ordered_json OrNull(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json();
}

ordered_json TextOrNull(std::string_view text) {
    // An empty text, such as an unknown country or anonymity name, becomes JSON null instead of
    // "".
    return text.empty() ? ordered_json() : ordered_json(text);
}

// The value is rounded to one decimal, so 97.46 becomes 974.6, then 975, then 97.5. A missing
// value becomes null.
ordered_json Percent(const std::optional<double>& value) {
    return value ? ordered_json(std::round(*value * 10) / 10) : ordered_json();
}

ordered_json ProxyJson(const LiveProxy& proxy) {
    ordered_json json;
    json["url"] = proxy.url;
    json["protocol"] = proxylist::ProtocolName(proxy.protocol);
    json["host"] = proxy.host;
    json["port"] = proxy.port;
    json["country"] = TextOrNull(proxy.country);
    json["anonymity"] = TextOrNull(judge::AnonymityName(proxy.anonymity));
    json["exit_ip"] = TextOrNull(proxy.exitAddress);
    json["delay"] = OrNull(proxy.delayMs);
    json["delay_median_24h"] = OrNull(proxy.delayMedianMs);
    json["uptime_1h"] = Percent(proxy.uptimeHour);
    json["uptime_24h"] = Percent(proxy.uptimeDay);
    json["uptime_7d"] = Percent(proxy.uptimeWeek);
    json["last_checked"] =
        proxy.lastCheckedMs ? ordered_json(pool::UtcTime(*proxy.lastCheckedMs)) : ordered_json();
    return json;
}

// Only plain non-negative decimal digits are accepted. "12ms", "-5" and "+5" all give nothing,
// because from_chars must reach the end of the text and does not read a plus sign.
std::optional<std::int64_t> WholeNumber(const std::string& text) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < 0) {
        return std::nullopt;
    }
    return number;
}

// The filters of a query, or the reason they cannot be read.
std::variant<LiveFilter, std::string> FilterOf(const RequestTarget& target,
                                               const ApiContext& context) {
    // Parameters are checked in a fixed order, and the first one that fails decides the message.
    // An empty parameter counts the same as a missing one.
    LiveFilter filter;
    if (const auto host = target.Parameter("host"); host && !host->empty()) {
        const std::optional<std::string> site = SiteOf(*host);
        if (!site) {
            return "host: a host name or address";
        }
        // The proxies banned at that host are turned into ids to pass over, kept in ascending
        // order.
        filter.passedOver = context.bans.BannedAt(*site, context.nowMs);
        std::sort(filter.passedOver.begin(), filter.passedOver.end());
    }
    if (const auto protocol = target.Parameter("protocol"); protocol && !protocol->empty()) {
        filter.protocol = proxylist::ProtocolNamed(*protocol);
        // A protocol name that reads as kNotGiven is refused like an unknown one, so only real
        // protocols can filter.
        if (!filter.protocol || *filter.protocol == proxylist::ProxyProtocol::kNotGiven) {
            return "protocol: one of http, https, socks4, socks4a, socks5, socks5h";
        }
    }
    if (const auto country = target.Parameter("country"); country && !country->empty()) {
        // Only the shape is checked: two letters of either case, kept as given and not
        // upper-cased.
        if (country->size() != 2 || !std::isalpha(static_cast<unsigned char>((*country)[0])) ||
            !std::isalpha(static_cast<unsigned char>((*country)[1]))) {
            return "country: a two-letter ISO code";
        }
        filter.country = *country;
    }
    if (const auto level = target.Parameter("anonymity"); level && !level->empty()) {
        const std::optional<judge::Anonymity> named = judge::AnonymityNamed(*level);
        if (!named || *named == judge::Anonymity::kNotKnown) {
            return "anonymity: transparent, anonymous or elite";
        }
        filter.minAnonymity = *named;
    }
    if (const auto delay = target.Parameter("max_delay"); delay && !delay->empty()) {
        filter.maxDelayMs = WholeNumber(*delay);
        if (!filter.maxDelayMs) {
            return "max_delay: milliseconds, a whole number";
        }
    }
    if (const auto uptime = target.Parameter("min_uptime"); uptime && !uptime->empty()) {
        double percent = -1;
        const auto [end, error] =
            std::from_chars(uptime->data(), uptime->data() + uptime->size(), percent);
        // "nan" and "inf" can get through from_chars, and isfinite turns them away. "1e2" is read
        // as 100 and accepted.
        if (error != std::errc() || end != uptime->data() + uptime->size() ||
            !std::isfinite(percent) || percent < 0 || percent > 100) {
            return "min_uptime: a percentage from 0 to 100";
        }
        filter.minUptimePercent = percent;
    }
    if (const auto source = target.Parameter("source"); source && !source->empty()) {
        filter.source = *source;
    }
    if (const auto profile = target.Parameter("profile"); profile && !profile->empty()) {
        const auto ofProfile = context.live.liveByProfile.find(*profile);
        if (ofProfile == context.live.liveByProfile.end()) {
            return "profile: the pool keeps no check profile of that name";
        }
        // The filter gets its own copy of the profile's live ids. An unknown profile name is a 400
        // and does not yield an empty result.
        filter.onlyIds = ofProfile->second;
    }
    return filter;
}

// Whether the answer is to be text lines; false for JSON; nothing for another format.
std::optional<bool> TextFormat(const RequestTarget& target) {
    const std::optional<std::string> format = target.Parameter("format");
    // A missing, empty or "json" format gives JSON. Only "txt" gives text lines.
    if (!format || format->empty() || *format == "json") {
        return false;
    }
    if (*format == "txt") {
        return true;
    }
    return std::nullopt;
}

ApiAnswer ProxiesAnswer(const std::vector<const LiveProxy*>& proxies, bool text) {
    ApiAnswer answer;
    // Each proxy URL goes on its own line, with the default status of 200.
    if (text) {
        answer.contentType = "text/plain; charset=utf-8";
        for (const LiveProxy* proxy : proxies) {
            answer.body.append(proxy->url).append("\n");
        }
        return answer;
    }
    ordered_json json;
    json["count"] = proxies.size();
    json["proxies"] = ordered_json::array();
    for (const LiveProxy* proxy : proxies) {
        json["proxies"].push_back(ProxyJson(*proxy));
    }
    answer.body = Dump(json) + "\n";
    return answer;
}

ApiAnswer Listing(const RequestTarget& target, const ApiContext& context, bool random) {
    const auto filter = FilterOf(target, context);
    if (const auto* reason = std::get_if<std::string>(&filter)) {
        return Refused(400, *reason);
    }
    const std::optional<bool> text = TextFormat(target);
    if (!text) {
        return Refused(400, "format: json or txt");
    }
    // /random reads "count", which defaults to 1 and may be at most 1000. /proxies reads "limit",
    // which has no default and so lists every match. Zero is refused for both.
    const char* countName = random ? "count" : "limit";
    std::optional<std::int64_t> count = random ? 1 : std::optional<std::int64_t>();
    if (const auto given = target.Parameter(countName); given && !given->empty()) {
        count = WholeNumber(*given);
        if (!count || *count == 0 || (random && *count > static_cast<int>(kMostRandom))) {
            return Refused(400, random ? "count: a whole number from 1 to 1000"
                                       : "limit: a whole number from 1 on");
        }
    }
    const LiveFilter& wanted = std::get<LiveFilter>(filter);
    // A source name no source has is a 404, unlike the other bad parameters, which are 400s.
    if (wanted.source && std::none_of(context.live.sources.begin(), context.live.sources.end(),
                                      [&](const pool::SourceRecord& source) {
                                          return source.settings.name == *wanted.source;
                                      })) {
        return Refused(404, "source: the pool has no source of that name");
    }
    std::vector<const LiveProxy*> proxies;
    if (random) {
        proxies = context.live.Random(wanted, static_cast<std::size_t>(*count), context.random);
    } else {
        // Proxies come out in the live set's order, and the walk stops at the limit. With limit=2,
        // it stops after the second match.
        for (const LiveProxy& proxy : context.live.proxies) {
            if (count && proxies.size() >= static_cast<std::size_t>(*count)) {
                break;
            }
            if (wanted.Matches(proxy)) {
                proxies.push_back(&proxy);
            }
        }
    }
    return ProxiesAnswer(proxies, *text);
}

ordered_json CountsJson(const std::map<std::string, int>& counts) {
    ordered_json json = ordered_json::object();
    for (const auto& [name, count] : counts) {
        json[name] = count;
    }
    return json;
}

ApiAnswer Stats(const RequestTarget& target, const ApiContext& context) {
    const LiveSet& live = context.live;
    ordered_json json;
    json["states"] = StatesJson(live.states);
    json["live_by_protocol"] = CountsJson(live.byProtocol);
    json["live_by_country"] = CountsJson(live.byCountry);
    json["live_by_anonymity"] = CountsJson(live.byAnonymity);
    json["live_by_source"] = CountsJson(live.bySource);
    // The three usual states are seeded so they show as 0 when no source has them. Because
    // std::map is ordered, the keys come out alphabetically.
    std::map<std::string, int> sources = {{"active", 0}, {"failing", 0}, {"disabled", 0}};
    for (const pool::SourceRecord& source : live.sources) {
        ++sources[SourceStateWord(source)];
    }
    json["sources"] = CountsJson(sources);
    ordered_json profiles = ordered_json::object();
    for (const pool::ProfileCounts& profile : live.profiles) {
        ordered_json counts;
        // Only new, live and dead are given for each profile, not retired.
        for (const pool::PoolState state :
             {pool::PoolState::kNew, pool::PoolState::kLive, pool::PoolState::kDead}) {
            counts[std::string(pool::PoolStateName(state))] =
                profile.states[static_cast<std::size_t>(state)];
        }
        counts["checked"] = pool::UtcTime(profile.seenMs);
        profiles[profile.profile] = counts;
    }
    json["profiles"] = profiles;
    const BanBook::Counts bans = context.bans.CountActive(context.nowMs);
    json["bans"] = {{"pairs", bans.pairs}, {"hosts", bans.hosts}};
    json["checked_last_minute"] = live.checkedLastMinute;
    if (live.lastCycle) {
        ordered_json cycle;
        cycle["started"] = pool::UtcTime(live.lastCycle->startedMs);
        cycle["ended"] = pool::UtcTime(live.lastCycle->endedMs);
        // The cycle's length in milliseconds becomes seconds with one decimal: 12345 ms goes to
        // 123.45, then 123, then 12.3.
        cycle["seconds"] =
            std::round(static_cast<double>(live.lastCycle->endedMs - live.lastCycle->startedMs) /
                       100.0) /
            10.0;
        cycle["checked"] = live.lastCycle->checked;
        cycle["good"] = live.lastCycle->good;
        json["last_cycle"] = cycle;
    } else {
        json["last_cycle"] = nullptr;
    }
    json["read_at"] = pool::UtcTime(live.takenAtMs);
    // The busiest upstreams are added only with exactly upstreams=1 and only when the context
    // holds traffic figures.
    if (target.Parameter("upstreams") == "1" && context.topTraffic != nullptr) {
        json["upstreams"] = UpstreamsJson(*context.topTraffic);
    }
    return JsonAnswer(200, json);
}

ApiAnswer Sources(const ApiContext& context) {
    const LiveSet& live = context.live;
    ordered_json json;
    json["count"] = live.sources.size();
    json["sources"] = ordered_json::array();
    for (const pool::SourceRecord& source : live.sources) {
        json["sources"].push_back(
            SourceJson(source, pool::FiguresOfSource(live.sourceFigures, source.id)));
    }
    // A figures time of 0 means no figures were taken, and it is sent as null.
    json["figures_at"] = live.sourceFiguresAtMs == 0
                             ? ordered_json()
                             : ordered_json(pool::UtcTime(live.sourceFiguresAtMs));
    return ApiAnswer{.status = 200,
                     .contentType = "application/json",
                     .body = Dump(json) + "\n",
                     .extraHeaders = {}};
}

// /health is reached before the stale check, so it still answers while the set is stale. It
// returns 503 only when the store could not be read.
ApiAnswer Health(const ApiContext& context) {
    ordered_json json;
    json["status"] = context.storeError.empty() ? "ok" : "store-unreadable";
    json["live"] = context.live.proxies.size();
    json["read_at"] = pool::UtcTime(context.live.takenAtMs);
    if (!context.storeError.empty()) {
        json["error"] = context.storeError;
    }
    return ApiAnswer{.status = context.storeError.empty() ? 200 : 503,
                     .contentType = "application/json",
                     .body = Dump(json) + "\n",
                     .extraHeaders = {}};
}

ApiAnswer Report(std::string_view body, const ApiContext& context) {
    // Parsing does not throw. Text that is not JSON comes back discarded and is refused with the
    // same 400 as a badly shaped object.
    const ordered_json json = ordered_json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("proxy") ||
        !json["proxy"].is_string() || (json.contains("ok") && !json["ok"].is_boolean()) ||
        (json.contains("host") && !json["host"].is_string()) ||
        (json.contains("banned") && !json["banned"].is_boolean()) ||
        (json.contains("banned") && !json.contains("host"))) {
        return Refused(400, R"(a JSON object: {"proxy": URL, "ok": false} or )"
                            R"({"proxy": URL, "host": HOST, "banned": true})");
    }
    const LiveProxy* proxy = context.live.FindWritten(json["proxy"].get<std::string>());
    if (proxy == nullptr) {
        return Refused(404, "no live proxy of this pool is that proxy");
    }
    // With a host, the request is a ban report. Without one, it is a plain success or failure
    // result for the proxy.
    if (json.contains("host")) {
        return ReportBanAnswer(json, *proxy, context);
    }
    // A missing "ok" counts as a failure.
    const bool ok = json.value("ok", false);
    const bool recorded = context.record(pool::ServedResult{
        .id = proxy->id,
        .atMs = context.nowMs,
        .success = ok,
        .delayMs = 0,
        .reason = ok ? "" : "a client reported a failure",
    });
    ordered_json answer;
    // Left out when the proxy's last report is a few seconds old: it is due for a check
    // already.
    answer["recorded"] = recorded;
    return ApiAnswer{.status = 202,
                     .contentType = "application/json",
                     .body = Dump(answer) + "\n",
                     .extraHeaders = {}};
}

} // namespace

std::string JsonError(std::string_view message) {
    ordered_json json;
    json["error"] = message;
    return Dump(json) + "\n";
}

namespace api_parts {

std::string Dump(const ordered_json& json) {
    // The output is compact, and invalid UTF-8 is replaced instead of making dump throw.
    return json.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ApiAnswer Refused(int status, std::string_view message) {
    return ApiAnswer{.status = status,
                     .contentType = "application/json",
                     .body = JsonError(message),
                     .extraHeaders = {}};
}

ApiAnswer JsonAnswer(int status, const ordered_json& json) {
    return ApiAnswer{.status = status,
                     .contentType = "application/json",
                     .body = Dump(json) + "\n",
                     .extraHeaders = {}};
}

} // namespace api_parts

ApiAnswer AnswerApiRequest(const server::RequestHead& request, std::string_view body,
                           const ApiContext& context) {
    const std::optional<RequestTarget> target = ReadRequestTarget(request.target);
    if (!target) {
        return Refused(400, "the request's target cannot be read");
    }
    const std::string& path = target->path;
    // HEAD is treated as GET, so it gets the same answer, body included.
    const bool get = request.method == "GET" || request.method == "HEAD";
    // The path's answer is built first, and a wrong method then replaces it. So POST /proxies with
    // a bad filter gets 405, not 400.
    const auto onlyGet = [&](ApiAnswer answer) {
        if (get) {
            return answer;
        }
        ApiAnswer refused = Refused(405, "this path answers GET");
        refused.extraHeaders = "Allow: GET, HEAD\r\n";
        return refused;
    };
    // /metrics is matched before the metricsOnly check, so a port for metrics alone still serves
    // it.
    if (path == "/metrics" && context.metrics != nullptr) {
        return onlyGet(ApiAnswer{.status = 200,
                                 .contentType = std::string(metrics::MetricsText::kContentType),
                                 .body = context.metrics->Render(),
                                 .extraHeaders = {}});
    }
    if (context.metricsOnly) {
        return Refused(404, "this port serves /metrics alone");
    }
    if (path == "/health") {
        return onlyGet(Health(context));
    }
    // The stale check comes before the routes and the method check, so even POST /report is
    // refused with 503 while the set is stale.
    if (context.stale &&
        (path == "/proxies" || path == "/random" || path == "/stats" || path == "/report" ||
         path == "/sources" || path == "/bans" || path == "/dashboard/data")) {
        return Refused(503, context.staleReason + " (" + context.storeError + ")");
    }
    if (path == "/proxies") {
        return onlyGet(Listing(*target, context, false));
    }
    if (path == "/random") {
        return onlyGet(Listing(*target, context, true));
    }
    if (path == "/stats") {
        return onlyGet(Stats(*target, context));
    }
    if (path == "/dashboard/data") {
        return onlyGet(DashboardData(context));
    }
    if (path == "/sources") {
        return onlyGet(Sources(context));
    }
    if (path == "/bans") {
        return onlyGet(BansAnswer(*target, context));
    }
    if (path == "/report") {
        if (request.method != "POST") {
            ApiAnswer refused = Refused(405, "this path answers POST");
            refused.extraHeaders = "Allow: POST\r\n";
            return refused;
        }
        return Report(body, context);
    }
    return Refused(404, "no such path: /health, /proxies, /random, /stats, /sources, /bans, "
                        "/report and /metrics are");
}

} // namespace pv::serve
