#include "pool/redis_pool_store.h"

#include "pool/delay_samples.h"
#include "pool/kept_result.h"
#include "pool/redis_pool_keys.h"
#include "pool/stored_numbers.h"

#include <algorithm>

namespace pv::pool {

using namespace redis_keys;
using namespace stored_numbers;

namespace {

constexpr std::int64_t kHourMs = 60 * 60 * 1000;
// Changes that keep meeting a record another writer changed first are given up after this
// many tries: only a writer gone wild would cause it.
constexpr int kMostTries = 50;

// Adds a proxy: 0 added, 1 already there, 2 retired and made new again.
// ARGV: identity, bucket, now, line, protocol, host, port, user, password.
constexpr std::string_view kAddScript = R"(
local id = redis.call('HGET', 'pv:ids', ARGV[1])
if id then
  local key = 'pv:proxy:' .. id
  if redis.call('HGET', key, 'state') ~= '3' then return 1 end
  redis.call('HSET', key, 'state', '0', 'failures', '0', 'recent', '0', 'due_at', ARGV[3])
  redis.call('HINCRBY', key, 'rev', 1)
  redis.call('SMOVE', 'pv:state:3', 'pv:state:0', id)
  redis.call('ZADD', 'pv:new:' .. ARGV[2], ARGV[3], id)
  redis.call('INCR', 'pv:version')
  return 2
end
id = redis.call('INCR', 'pv:next-id')
redis.call('HSET', 'pv:ids', ARGV[1], id)
redis.call('HSET', 'pv:proxy:' .. id, 'protocol', ARGV[5], 'host', ARGV[6], 'port', ARGV[7],
  'user', ARGV[8], 'password', ARGV[9], 'line', ARGV[4], 'state', '0', 'failures', '0',
  'recent', '0', 'first_seen', ARGV[3], 'due_at', ARGV[3], 'bucket', ARGV[2], 'rev', '1')
redis.call('SADD', 'pv:state:0', id)
redis.call('ZADD', 'pv:new:' .. ARGV[2], ARGV[3], id)
redis.call('SET', 'pv:pool', '1')
redis.call('INCR', 'pv:version')
return 0
)";

// Removes a proxy with its results: 1 removed, 0 not there. ARGV: identity.
constexpr std::string_view kRemoveScript = R"(
local id = redis.call('HGET', 'pv:ids', ARGV[1])
if not id then return 0 end
local key = 'pv:proxy:' .. id
local bucket, state = unpack(redis.call('HMGET', key, 'bucket', 'state'))
redis.call('DEL', key)
redis.call('HDEL', 'pv:ids', ARGV[1])
redis.call('ZREM', 'pv:new:' .. bucket, id)
redis.call('ZREM', 'pv:due:' .. bucket, id)
redis.call('ZREM', 'pv:last-checked', id)
redis.call('SREM', 'pv:state:' .. state, id)
for _, hour in ipairs(redis.call('SMEMBERS', 'pv:sample-hours')) do
  redis.call('HDEL', 'pv:samples:' .. hour, id)
end
for _, day in ipairs(redis.call('SMEMBERS', 'pv:daily-days')) do
  redis.call('HDEL', 'pv:daily:' .. day, 'c' .. id, 's' .. id)
end
redis.call('INCR', 'pv:version')
return 1
)";

// Writes one result onto the record it was weighed against: 1 written, 2 written before (a
// write tried again after the link broke), 0 the record changed since (its revision is
// another), -1 the proxy is gone. The record keeps the marks of its last writes for that.
// ARGV: id, revision, state, due time ('' when never), sample, hour, checked at, the write's
// mark, then the record's fields and values.
constexpr std::string_view kWriteScript = R"(
local key = 'pv:proxy:' .. ARGV[1]
local revision, state, bucket, writes =
  unpack(redis.call('HMGET', key, 'rev', 'state', 'bucket', 'writes'))
if not revision then return -1 end
writes = writes or ''
if string.find(' ' .. writes .. ' ', ' ' .. ARGV[8] .. ' ', 1, true) then return 2 end
if revision ~= ARGV[2] then return 0 end
local marks = {ARGV[8]}
for mark in string.gmatch(writes, '%S+') do
  if #marks < 4 then table.insert(marks, mark) end
end
redis.call('HSET', key, 'rev', tostring(tonumber(revision) + 1), 'writes',
  table.concat(marks, ' '), unpack(ARGV, 9))
if state ~= ARGV[3] then
  redis.call('SMOVE', 'pv:state:' .. state, 'pv:state:' .. ARGV[3], ARGV[1])
end
redis.call('ZREM', 'pv:new:' .. bucket, ARGV[1])
if ARGV[4] == '' then
  redis.call('ZREM', 'pv:due:' .. bucket, ARGV[1])
else
  redis.call('ZADD', 'pv:due:' .. bucket, ARGV[4], ARGV[1])
end
local samples = 'pv:samples:' .. ARGV[6]
local before = redis.call('HGET', samples, ARGV[1]) or ''
redis.call('HSET', samples, ARGV[1], before .. ARGV[5])
redis.call('SADD', 'pv:sample-hours', ARGV[6])
redis.call('ZADD', 'pv:last-checked', ARGV[7], ARGV[1])
redis.call('INCR', 'pv:version')
return 1
)";

// Sets a proxy's delays over the day, or clears them ('' for none), unless it is gone.
// ARGV: id, median, 90th percentile.
constexpr std::string_view kDelaysScript = R"(
local key = 'pv:proxy:' .. ARGV[1]
if redis.call('EXISTS', key) == 0 then return 0 end
if ARGV[2] == '' then
  redis.call('HDEL', key, 'delay_median', 'delay_p90')
else
  redis.call('HSET', key, 'delay_median', ARGV[2], 'delay_p90', ARGV[3])
end
return 1
)";

// The script's arguments after the id and revision for a standing and what goes with it.
// `mark` tells this write from others of the proxy: what a check or a client found, and when.
std::vector<std::string> StandingArguments(const ProxyStanding& standing, std::int64_t dueAtMs,
                                           const UptimeRings& uptime, bool success,
                                           std::int64_t delayMs, std::int64_t atMs,
                                           std::string mark) {
    std::string sample;
    AppendDelaySample(sample, success, delayMs);
    const bool never = standing.state == PoolState::kRetired || dueAtMs == kNeverDue;
    return {Text(static_cast<int>(standing.state)),
            never ? std::string() : Text(dueAtMs),
            sample,
            Text(atMs / kHourMs),
            Text(atMs),
            std::move(mark),
            "state",
            Text(static_cast<int>(standing.state)),
            "failures",
            Text(standing.consecutiveFailures),
            "recent",
            Text(RecentOf(standing)),
            "last_checked",
            Text(atMs),
            "due_at",
            Text(never ? kNeverDue : dueAtMs),
            "uptime",
            uptime.Encode()};
}

void AddField(std::vector<std::string>& arguments, std::string field, std::string value) {
    arguments.push_back(std::move(field));
    arguments.push_back(std::move(value));
}

} // namespace

RedisPoolStore::RedisPoolStore(const RedisAddress& address, StoreAccess access,
                               RedisStoreOptions options)
    : link_(address, options.timeout)
    , options_(options) {
    link_.Connect();
    if (access != StoreAccess::kAdd && link_.Command({"EXISTS", kPool}).number == 0) {
        throw PoolError("there is no pool in Redis at " + address.Text() + " (pool add makes one)");
    }
    addScript_ = link_.AddScript(kAddScript);
    removeScript_ = link_.AddScript(kRemoveScript);
    writeScript_ = link_.AddScript(kWriteScript);
    delaysScript_ = link_.AddScript(kDelaysScript);
}

AddReport RedisPoolStore::Add(std::span<const PoolProxy> proxies, std::int64_t nowMs) {
    for (const PoolProxy& proxy : proxies) {
        const std::string identity = PoolIdentity(proxy);
        link_.Append({"EVALSHA", addScript_, "0", identity, Text(PoolBucket(identity)), Text(nowMs),
                      proxy.line, Text(static_cast<int>(proxy.protocol)), proxy.host, proxy.port,
                      proxy.user, proxy.password});
    }
    AddReport report;
    for (const RedisValue& added : link_.Flush()) {
        if (added.IsError()) {
            throw PoolError(AnswerError(link_, added));
        }
        ++(added.number == 0   ? report.added
           : added.number == 1 ? report.alreadyThere
                               : report.revived);
    }
    return report;
}

int RedisPoolStore::Remove(std::span<const PoolProxy> proxies) {
    for (const PoolProxy& proxy : proxies) {
        link_.Append({"EVALSHA", removeScript_, "0", PoolIdentity(proxy)});
    }
    int removed = 0;
    for (const RedisValue& gone : link_.Flush()) {
        if (gone.IsError()) {
            throw PoolError(AnswerError(link_, gone));
        }
        removed += static_cast<int>(gone.number);
    }
    return removed;
}

std::vector<int> RedisPoolStore::ShardBuckets() const {
    std::vector<int> buckets;
    for (int bucket = 0; bucket < kPoolBuckets; ++bucket) {
        if (options_.shard.Holds(bucket)) {
            buckets.push_back(bucket);
        }
    }
    return buckets;
}

std::vector<DueProxy> RedisPoolStore::Due(std::int64_t nowMs, std::size_t limit) {
    const std::vector<int> buckets = ShardBuckets();
    const std::string most =
        Text(static_cast<std::int64_t>(std::min<std::size_t>(limit, INT32_MAX)));
    for (const int bucket : buckets) {
        for (const std::string& key : {NewKey(bucket), DueKey(bucket)}) {
            link_.Append(
                {"ZRANGEBYSCORE", key, "-inf", Text(nowMs), "WITHSCORES", "LIMIT", "0", most});
        }
    }
    // New proxies first, then the longest due; ties by id, as a single store orders them.
    std::vector<std::pair<double, std::int64_t>> order[2];
    const std::vector<RedisValue> ranges = link_.Flush();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].IsError()) {
            throw PoolError(AnswerError(link_, ranges[i]));
        }
        const std::vector<RedisValue>& items = ranges[i].items;
        for (std::size_t j = 0; j + 1 < items.size(); j += 2) {
            order[i % 2].emplace_back(std::stod(items[j + 1].text), items[j].AsNumber());
        }
    }
    std::vector<std::int64_t> ids;
    for (auto& part : order) {
        std::sort(part.begin(), part.end());
        for (const auto& [score, id] : part) {
            if (ids.size() < limit) {
                ids.push_back(id);
            }
        }
    }
    std::vector<DueProxy> due;
    due.reserve(ids.size());
    for (StoredRecord& stored : Records(ids)) {
        if (stored.record.id == 0) {
            continue; // removed since the ranges were read
        }
        due.push_back(DueProxy{
            .id = stored.record.id,
            .proxy = std::move(stored.record.proxy),
            .standing = stored.record.standing,
            .uptime = stored.record.uptime,
            .revision = stored.revision,
        });
    }
    return due;
}

std::optional<std::int64_t> RedisPoolStore::NextDueIn(const std::vector<int>& buckets) {
    for (const int bucket : buckets) {
        for (const std::string& key : {NewKey(bucket), DueKey(bucket)}) {
            link_.Append({"ZRANGE", key, "0", "0", "WITHSCORES"});
        }
    }
    std::optional<std::int64_t> next;
    for (const RedisValue& first : link_.Flush()) {
        if (first.IsError()) {
            throw PoolError(AnswerError(link_, first));
        }
        if (first.items.size() == 2) {
            const auto at = static_cast<std::int64_t>(std::stod(first.items[1].text));
            next = std::min(next.value_or(at), at);
        }
    }
    return next;
}

std::optional<std::int64_t> RedisPoolStore::NextDueMs() {
    return NextDueIn(ShardBuckets());
}

std::vector<RedisPoolStore::StoredRecord>
RedisPoolStore::Records(const std::vector<std::int64_t>& ids) {
    for (const std::int64_t id : ids) {
        link_.Append({"HGETALL", ProxyKey(id)});
    }
    std::vector<StoredRecord> records;
    records.reserve(ids.size());
    for (const RedisValue& fields : link_.Flush()) {
        if (fields.IsError()) {
            throw PoolError(AnswerError(link_, fields));
        }
        records.push_back(StoredRecordOf(fields));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (records[i].record.id != 0) {
            records[i].record.id = ids[i];
        }
    }
    return records;
}

void RedisPoolStore::WriteChanges(std::vector<std::optional<Change>> changes,
                                  const Remake& remake) {
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i]) {
            pending.push_back(i);
        }
    }
    for (int tries = 0; !pending.empty(); ++tries) {
        if (tries == kMostTries) {
            throw PoolError("Redis at " + link_.Address().Text() + ": " +
                            std::to_string(pending.size()) +
                            " results met records that other writers kept changing");
        }
        for (const std::size_t i : pending) {
            std::vector<std::string> command = {"EVALSHA", writeScript_, "0", Text(changes[i]->id),
                                                Text(changes[i]->revision)};
            command.insert(command.end(), changes[i]->arguments.begin(),
                           changes[i]->arguments.end());
            link_.Append(std::move(command));
        }
        const std::vector<RedisValue> written = link_.Flush();
        std::vector<std::size_t> again;
        std::vector<std::int64_t> ids;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            if (written[k].IsError()) {
                throw PoolError(AnswerError(link_, written[k]));
            }
            if (written[k].number == 0) {
                again.push_back(pending[k]);
                ids.push_back(changes[pending[k]]->id);
            }
        }
        pending.clear();
        const std::vector<StoredRecord> now = Records(ids);
        for (std::size_t k = 0; k < again.size(); ++k) {
            if (now[k].record.id == 0) {
                continue; // removed meanwhile: its result goes with it
            }
            changes[again[k]] = remake(again[k], now[k]);
            if (changes[again[k]]) {
                pending.push_back(again[k]);
            }
        }
    }
}

void RedisPoolStore::Write(std::span<const ProxyUpdate> updates) {
    const auto changeOf = [](const ProxyUpdate& update, std::int64_t revision) {
        Change change{.id = update.id,
                      .revision = revision,
                      .arguments = StandingArguments(
                          update.standing, update.dueAtMs, update.uptime, update.success,
                          update.delayMs, update.checkedAtMs, "k" + Text(update.checkedAtMs))};
        AddField(change.arguments, "last_reason", update.reason);
        if (update.success) {
            AddField(change.arguments, "last_success", Text(update.checkedAtMs));
            AddField(change.arguments, "delay_ms", Text(update.delayMs));
            AddField(change.arguments, "exit_address", update.exitAddress);
            AddField(change.arguments, "anonymity", Text(static_cast<int>(update.anonymity)));
            if (update.checkedAs != proxylist::ProxyProtocol::kNotGiven) {
                AddField(change.arguments, "checked_as", Text(static_cast<int>(update.checkedAs)));
            }
            if (!update.country.empty()) {
                AddField(change.arguments, "country", update.country);
            }
        }
        return change;
    };
    std::vector<std::optional<Change>> changes;
    changes.reserve(updates.size());
    for (const ProxyUpdate& update : updates) {
        changes.emplace_back(changeOf(update, update.revision));
    }
    WriteChanges(std::move(changes), [&](std::size_t i, const StoredRecord& now) {
        ProxyUpdate again = updates[i];
        WeighAgainst(again, now.record.standing, now.record.uptime, options_.schedule);
        return std::optional(changeOf(again, now.revision));
    });
}

void RedisPoolStore::RecordServed(std::span<const ServedResult> results,
                                  const ScheduleSettings& schedule) {
    const auto changeOf = [&](std::size_t i, const StoredRecord& now) -> std::optional<Change> {
        const ServedResult& result = results[i];
        const std::optional<KeptStanding> after =
            AfterServed(KeptStanding{.standing = now.record.standing,
                                     .uptime = now.record.uptime,
                                     .dueAtMs = now.record.dueAtMs},
                        result, schedule);
        if (!after) {
            return std::nullopt;
        }
        Change change{
            .id = result.id,
            .revision = now.revision,
            .arguments = StandingArguments(after->standing, after->dueAtMs, after->uptime,
                                           result.success, result.delayMs, result.atMs,
                                           "s" + Text(result.atMs) + (result.success ? "+" : "-"))};
        if (result.success) {
            AddField(change.arguments, "last_success", Text(result.atMs));
        } else {
            AddField(change.arguments, "last_reason", result.reason);
        }
        return change;
    };
    std::vector<std::int64_t> ids;
    for (const ServedResult& result : results) {
        ids.push_back(result.id);
    }
    const std::vector<StoredRecord> now = Records(ids);
    std::vector<std::optional<Change>> changes;
    for (std::size_t i = 0; i < results.size(); ++i) {
        changes.push_back(now[i].record.id == 0 ? std::nullopt : changeOf(i, now[i]));
    }
    WriteChanges(std::move(changes), changeOf);
}

} // namespace pv::pool
