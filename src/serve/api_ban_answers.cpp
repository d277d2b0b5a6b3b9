// The API's answers about the bans sites gave the pool's proxies.
#include "pool/utc_time.h"
#include "serve/api_answer_parts.h"
#include "serve/ban_report.h"
#include "serve/gateway_requests.h"
#include "serve/http_query.h"

#include <algorithm>
#include <unordered_map>

namespace pv::serve::api_parts {

using nlohmann::ordered_json;

// The text is reduced to a host by SiteHost, and a result that IsDestinationHost does not accept
// gives nothing. Bans are both stored and looked up under this form.
std::optional<std::string> SiteOf(const std::string& text) {
    std::string host = pool::SiteHost(text);
    if (!gateway::IsDestinationHost(host)) {
        return std::nullopt;
    }
    return host;
}

ApiAnswer BansAnswer(const RequestTarget& target, const ApiContext& context) {
    std::string site;
    // Without a host parameter, site stays empty, and that empty site is what Active is asked for.
    if (const auto host = target.Parameter("host"); host && !host->empty()) {
        const std::optional<std::string> read = SiteOf(*host);
        if (!read) {
            return Refused(400, "host: a host name or address");
        }
        site = *read;
    }
    // The id-to-proxy index is built only when there are bans to name. A ban whose proxy is not in
    // the live set is listed with an empty URL.
    std::unordered_map<std::int64_t, const LiveProxy*> byId;
    const std::vector<pool::SiteBan> bans = context.bans.Active(site, context.nowMs);
    if (!bans.empty()) {
        for (const LiveProxy& proxy : context.live.proxies) {
            byId.emplace(proxy.id, &proxy);
        }
    }
    ordered_json json;
    json["count"] = bans.size();
    json["bans"] = ordered_json::array();
    for (const pool::SiteBan& ban : bans) {
        const auto proxy = byId.find(ban.id);
        json["bans"].push_back(
            SiteBanJson(ban, proxy == byId.end() ? std::string() : proxy->second->url));
    }
    return JsonAnswer(200, json);
}

ApiAnswer ReportBanAnswer(const ordered_json& json, const LiveProxy& proxy,
                          const ApiContext& context) {
    const std::optional<std::string> site = SiteOf(json["host"].get<std::string>());
    if (!site) {
        return Refused(400, "host: a host name or address");
    }
    // A report without "banned" counts as a ban. "banned": false is recorded with an empty reason
    // and is not counted by the gateway.
    const bool banned = json.value("banned", true);
    context.bans.Record(pool::SiteResult{.id = proxy.id,
                                         .host = *site,
                                         .atMs = context.nowMs,
                                         .banned = banned,
                                         .reason = banned ? "reported by a client" : ""});
    if (banned && context.gateway != nullptr) {
        context.gateway->CountBan(BanKind::kReport);
    }
    ordered_json answer;
    answer["recorded"] = true;
    answer["host"] = *site;
    // The active bans are read after the record is stored, so banned_until reflects this report.
    // It is null when the proxy has no active ban at the host, such as after "banned": false.
    const std::vector<pool::SiteBan> now = context.bans.Active(*site, context.nowMs);
    const auto ban = std::find_if(now.begin(), now.end(),
                                  [&proxy](const pool::SiteBan& of) { return of.id == proxy.id; });
    answer["banned_until"] =
        ban == now.end() ? ordered_json() : ordered_json(pool::UtcTime(ban->untilMs));
    return JsonAnswer(202, answer);
}

} // namespace pv::serve::api_parts
