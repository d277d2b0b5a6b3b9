// The Redis store's traffic: what gateways carried through the pool's proxies.
#include "pool/redis_pool_keys.h"
#include "pool/stored_numbers.h"

#include <algorithm>

namespace pv::pool {

using namespace redis_keys;
using namespace stored_numbers;

namespace {

// Proxies a script call takes at most: a call keeps every other client of Redis waiting.
constexpr std::size_t kProxiesPerCall = 200;

} // namespace

// Splits the traffic into calls of at most kProxiesPerCall, six arguments per proxy, with a
// missing last use sent as 0. Each call is sent and answered at once through NumberOf, so with 450
// entries, giving calls of 200, 200 and 50, an error in a later call leaves the earlier ones
// applied.
void RedisPoolStore::AddTraffic(std::span<const UpstreamTraffic> traffic) {
    for (std::size_t first = 0; first < traffic.size(); first += kProxiesPerCall) {
        std::vector<std::string> command = {"EVALSHA", addTrafficScript_, "0"};
        for (const UpstreamTraffic& each :
             traffic.subspan(first, std::min(kProxiesPerCall, traffic.size() - first))) {
            command.insert(command.end(),
                           {Text(each.id), Text(each.figures.requests), Text(each.figures.failures),
                            Text(each.figures.bytesIn), Text(each.figures.bytesOut),
                            Text(each.figures.lastUsedMs.value_or(0))});
        }
        NumberOf(std::move(command));
    }
}

std::vector<TrafficRecord> RedisPoolStore::TopTraffic(std::size_t limit) {
    // Returned early because a limit of 0 would make the end rank -1, which Redis reads as the
    // whole set.
    if (limit == 0) {
        return {};
    }
    const RedisValue ids =
        link_.Command({"ZREVRANGE", kServed, "0", Text(static_cast<std::int64_t>(limit) - 1)});
    for (const RedisValue& id : ids.items) {
        // Eight fields per id, pipelined, so each answer lines up with ids.items by position.
        link_.Append({"HMGET", ProxyKey(id.AsNumber()), "host", "port", "state", "served_requests",
                      "served_failures", "bytes_in", "bytes_out", "last_used"});
    }
    const std::vector<RedisValue> answers = link_.Flush();
    std::vector<TrafficRecord> top;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::vector<RedisValue>& fields = answers[i].items;
        // A host that is not text means the proxy's hash is gone.
        if (answers[i].IsError() || fields.size() != 8 ||
            fields[0].kind != RedisValue::Kind::kText) {
            continue; // removed meanwhile
        }
        // Absent numeric fields read as 0. Only last_used keeps absence apart from zero, and it
        // becomes nullopt.
        const auto number = [&](std::size_t at) {
            return fields[at].kind == RedisValue::Kind::kText ? fields[at].AsNumber() : 0;
        };
        top.push_back(TrafficRecord{
            .id = ids.items[i].AsNumber(),
            .hostPort = HostPortText(fields[0].text, fields[1].text),
            .state = StandingOf(number(2), 0, 0).state,
            .figures = TrafficFigures{.requests = number(3),
                                      .failures = number(4),
                                      .bytesIn = number(5),
                                      .bytesOut = number(6),
                                      .lastUsedMs = fields[7].kind == RedisValue::Kind::kText
                                                        ? std::optional(number(7))
                                                        : std::nullopt},
        });
    }
    return top;
}

} // namespace pv::pool
