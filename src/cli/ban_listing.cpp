#include "cli/ban_listing.h"

#include "pool/utc_time.h"
#include "serve/ban_report.h"

#include <algorithm>
#include <unordered_map>

namespace pv::cli {

namespace {

// "host:port" of each proxy of these ids: one pass over the pool, and only when a ban
// names any.
std::unordered_map<std::int64_t, std::string>
NamesOf(pool::PoolStore& store, const std::vector<pool::SiteBan>& bans, std::int64_t nowMs) {
    std::unordered_map<std::int64_t, std::string> names;
    if (bans.empty()) {
        return names;
    }
    for (const pool::SiteBan& ban : bans) {
        names.emplace(ban.id, std::string());
    }
    pool::ListFilter every;
    every.state.reset();
    store.ForEachListed(every, nowMs, [&names](const pool::PoolRecord& record) {
        const auto named = names.find(record.id);
        if (named != names.end()) {
            const bool v6 = record.proxy.host.find(':') != std::string::npos;
            named->second =
                (v6 ? "[" + record.proxy.host + "]" : record.proxy.host) + ":" + record.proxy.port;
        }
    });
    return names;
}

} // namespace

void WriteBans(pool::PoolStore& store, const std::string& host, std::int64_t nowMs,
               ListFormat format, std::ostream& out) {
    std::vector<pool::SiteBan> bans = store.SiteBans(pool::SiteHost(host), nowMs);
    std::erase_if(bans, [nowMs](const pool::SiteBan& ban) { return ban.untilMs <= nowMs; });
    const std::unordered_map<std::int64_t, std::string> names = NamesOf(store, bans, nowMs);
    for (const pool::SiteBan& ban : bans) {
        const std::string& proxy = names.at(ban.id);
        if (format == ListFormat::kJsonLines) {
            out << serve::SiteBanJson(ban, proxy)
                       .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << '\n';
            continue;
        }
        out << ban.host << ' ' << (proxy.empty() ? "#" + std::to_string(ban.id) : proxy)
            << " until " << pool::UtcTime(ban.untilMs) << " (" << ban.inARow
            << (ban.inARow == 1 ? " ban" : " bans") << " in a row): " << ban.reason << '\n';
    }
    out << std::flush;
}

} // namespace pv::cli
