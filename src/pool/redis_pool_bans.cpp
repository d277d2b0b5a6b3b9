// The Redis store's bans: what sites did to the proxies that carried requests to them.
#include "pool/redis_pool_keys.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace pv::pool {

using namespace redis_keys;

namespace {

// Results a script call takes at most: a call keeps every other client of Redis waiting.
constexpr std::size_t kResultsPerCall = 200;

// "since until in_a_row reason"; nothing for anything else.
std::optional<SiteBan> BanOf(const std::string& host, const RedisValue& id,
                             const std::string& value) {
    SiteBan ban;
    ban.id = id.AsNumber();
    ban.host = host;
    std::int64_t inARow = 0;
    const char* at = value.data();
    const char* end = value.data() + value.size();
    for (std::int64_t* number : {&ban.sinceMs, &ban.untilMs, &inARow}) {
        const auto [next, error] = std::from_chars(at, end, *number);
        if (error != std::errc() || next == end || *next != ' ') {
            return std::nullopt;
        }
        at = next + 1;
    }
    ban.inARow = static_cast<int>(inARow);
    ban.reason.assign(at, end);
    return ban;
}

} // namespace

void RedisPoolStore::RecordSiteResults(std::span<const SiteResult> results,
                                       const BanSettings& settings) {
    for (std::size_t first = 0; first < results.size(); first += kResultsPerCall) {
        std::vector<std::string> command = {"EVALSHA",
                                            recordSiteScript_,
                                            "0",
                                            Text(settings.banForMs),
                                            Text(settings.mostMs),
                                            Text(kBanRunKeptMs)};
        for (const SiteResult& result :
             results.subspan(first, std::min(kResultsPerCall, results.size() - first))) {
            command.insert(command.end(), {Text(result.id), result.host, Text(result.atMs),
                                           result.banned ? "1" : "0", result.reason});
        }
        NumberOf(std::move(command));
    }
}

std::vector<SiteBan> RedisPoolStore::SiteBans(const std::string& host, std::int64_t nowMs) {
    std::vector<std::string> hosts;
    if (!host.empty()) {
        hosts.push_back(host);
    } else {
        for (RedisValue& member : link_.Command({"SMEMBERS", kBanHosts}).items) {
            hosts.push_back(std::move(member.text));
        }
    }
    for (const std::string& of : hosts) {
        link_.Append({"HGETALL", BansKey(of)});
    }
    const std::vector<RedisValue> answers = link_.Flush();
    std::vector<SiteBan> bans;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::vector<RedisValue>& pairs = answers[i].items;
        for (std::size_t field = 0; field + 1 < pairs.size(); field += 2) {
            std::optional<SiteBan> ban = BanOf(hosts[i], pairs[field], pairs[field + 1].text);
            if (ban && ban->untilMs >= nowMs - kBanRunKeptMs) {
                bans.push_back(std::move(*ban));
            }
        }
    }
    // A proxy removed since leaves its bans to the upkeep: they are not shown meanwhile.
    const std::set<std::int64_t> ids = [&bans] {
        std::set<std::int64_t> of;
        for (const SiteBan& ban : bans) {
            of.insert(ban.id);
        }
        return of;
    }();
    for (const std::int64_t id : ids) {
        link_.Append({"EXISTS", ProxyKey(id)});
    }
    const std::vector<RedisValue> there = link_.Flush();
    std::set<std::int64_t> gone;
    std::size_t index = 0;
    for (const std::int64_t id : ids) {
        if (there[index++].AsNumber() == 0) {
            gone.insert(id);
        }
    }
    std::erase_if(bans, [&gone](const SiteBan& ban) { return gone.contains(ban.id); });
    std::sort(bans.begin(), bans.end(), [](const SiteBan& a, const SiteBan& b) {
        return a.host != b.host ? a.host < b.host : a.id < b.id;
    });
    return bans;
}

void RedisPoolStore::ForgetEndedBans(std::int64_t nowMs) {
    for (const RedisValue& host : link_.Command({"SMEMBERS", kBanHosts}).items) {
        link_.Append({"EVALSHA", forgetBansScript_, "0", host.text, Text(nowMs - kBanRunKeptMs)});
    }
    link_.Flush();
}

} // namespace pv::pool
