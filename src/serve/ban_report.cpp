/*
 * Turns one site ban into the object that lists and the API show: an empty proxy name becomes
 * null, and both times become UTC text.
 */
#include "serve/ban_report.h"

#include "pool/utc_time.h"

namespace pv::serve {

nlohmann::ordered_json SiteBanJson(const pool::SiteBan& ban, const std::string& proxy) {
    nlohmann::ordered_json json;
    json["proxy"] = proxy.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(proxy);
    json["proxy_id"] = ban.id;
    json["host"] = ban.host;
    json["since"] = pool::UtcTime(ban.sinceMs);
    json["until"] = pool::UtcTime(ban.untilMs);
    json["in_a_row"] = ban.inARow;
    json["reason"] = ban.reason;
    return json;
}

} // namespace pv::serve
