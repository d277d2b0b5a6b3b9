/*
 * Keeps the proxy pool on a Redis server and makes every change through Lua scripts, which the
 * constructor loads once and later calls by the handle each load returns. Most work is pipelined
 * on the one link: Append queues commands, and Flush sends them and returns the answers in queue
 * order, so each answer is matched to its request by position. Due reads the new and due sorted
 * sets of this keeper's buckets, then only the fields a check needs. Write and RecordServed send
 * each result with the revision it was weighed against. When the write script answers 0 for a
 * result, WriteChanges rereads that record through Records and has a remake callback rebuild the
 * result, repeating until every result lands or the try limit is reached.
 */
#include "pool/redis_pool_store.h"

#include "pool/delay_samples.h"
#include "pool/kept_result.h"
#include "pool/redis_ban_scripts.h"
#include "pool/redis_pool_keys.h"
#include "pool/redis_scripts.h"
#include "pool/redis_source_scripts.h"
#include "pool/redis_traffic_scripts.h"
#include "pool/stored_numbers.h"

#include <algorithm>

namespace pv::pool {

using namespace redis_keys;
using namespace redis_scripts;
using namespace stored_numbers;

namespace {

// Changes that keep meeting a record another writer changed first are given up after this
// many tries: only a writer gone wild would cause it.
constexpr int kMostTries = 50;
// Results (or proxies) one call of a script takes.
constexpr std::size_t kResultsPerCall = 100;
// The arguments of a result before its record's fields (see StandingArguments).
constexpr std::ptrdiff_t kFixedArguments = 6;

// The script's arguments after the id and revision for a standing and what goes with it.
// `mark` tells this write from others of the proxy: what a check or a client found, and when.
std::vector<std::string> StandingArguments(const ProxyStanding& standing, std::int64_t dueAtMs,
                                           const UptimeRings& uptime, bool success,
                                           std::int64_t delayMs, std::int64_t atMs,
                                           std::string mark) {
    // The delay sample is built fresh for each write from the outcome and the delay. It goes into
    // the script's fixed arguments, not into a named field of the record.
    std::string sample;
    AppendDelaySample(sample, success, delayMs);
    // A retired proxy, or one already marked never due, gets an empty due time among the fixed
    // arguments, and kNeverDue in its stored due_at field.
    const bool never = standing.state == PoolState::kRetired || dueAtMs == kNeverDue;
    // The first kFixedArguments entries are state, due time, delay sample, hour number (atMs
    // divided by kHourMs), time and mark. Everything after them is field/value pairs of the
    // record, which WriteChanges counts and sends separately.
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

// Appends one field/value pair after the fixed arguments. The caller must keep the two strings
// paired so the field count stays even.
void AddField(std::vector<std::string>& arguments, std::string field, std::string value) {
    arguments.push_back(std::move(field));
    arguments.push_back(std::move(value));
}

} // namespace

// Connects before anything else, so an unreachable server fails construction before any script is
// loaded.
RedisPoolStore::RedisPoolStore(const RedisAddress& address, StoreAccess access,
                               RedisStoreOptions options)
    : link_(address, options.timeout)
    , options_(options) {
    link_.Connect();
    // Only kAdd may start on a server without the pool's marker key. Every other access fails
    // here, at once, instead of on its first read.
    if (access != StoreAccess::kAdd && link_.Command({"EXISTS", kPool}).number == 0) {
        throw PoolError("there is no pool in Redis at " + address.Text() + " (pool add makes one)");
    }
    // Each AddScript result is the handle later passed to EVALSHA. All script calls below depend
    // on these being loaded before use.
    addScript_ = link_.AddScript(kAddScript);
    removeScript_ = link_.AddScript(kRemoveScript);
    writeScript_ = link_.AddScript(kWriteScript);
    delaysScript_ = link_.AddScript(kDelaysScript);
    addSourceScript_ = link_.AddScript(kAddSourceScript);
    recordFetchScript_ = link_.AddScript(kRecordFetchScript);
    setSourceScript_ = link_.AddScript(kSetSourceScript);
    removeSourceScript_ = link_.AddScript(kRemoveSourceScript);
    recordSiteScript_ = link_.AddScript(kRecordSiteScript);
    forgetBansScript_ = link_.AddScript(kForgetBansScript);
    writeProfileScript_ = link_.AddScript(kWriteProfileScript);
    addTrafficScript_ = link_.AddScript(kAddTrafficScript);
}

void RedisPoolStore::AppendAdds(std::span<const PoolProxy> proxies, std::int64_t nowMs,
                                const std::string& source, const std::string& listing) {
    // Splits the proxies into calls of kResultsPerCall. For example, 250 proxies give calls of
    // 100, 100 and 50, each one starting with the time, source and listing. Nothing is sent until
    // the caller flushes.
    for (std::size_t first = 0; first < proxies.size(); first += kResultsPerCall) {
        std::vector<std::string> command = {"EVALSHA",   addScript_, "0",
                                            Text(nowMs), source,     listing};
        for (const PoolProxy& proxy :
             proxies.subspan(first, std::min(kResultsPerCall, proxies.size() - first))) {
            // Each proxy adds eight arguments: identity, bucket (derived from the identity), line,
            // protocol as a number, host, port, user and password.
            std::string identity = PoolIdentity(proxy);
            const int bucket = PoolBucket(identity);
            command.insert(command.end(), {std::move(identity), Text(bucket), proxy.line,
                                           Text(static_cast<int>(proxy.protocol)), proxy.host,
                                           proxy.port, proxy.user, proxy.password});
        }
        link_.Append(std::move(command));
    }
}

AddReport RedisPoolStore::Add(std::span<const PoolProxy> proxies, std::int64_t nowMs) {
    // Empty source and listing mark a plain add that is not part of a source fetch.
    AppendAdds(proxies, nowMs, {}, {});
    AddReport report;
    // Each answer is one call's array with one number per proxy: 0 counts as added, 1 as already
    // there, and any other value as revived. An error stops the tally, but the calls before it
    // have already run in Redis.
    for (const RedisValue& call : link_.Flush()) {
        if (call.IsError()) {
            throw PoolError(AnswerError(link_, call));
        }
        for (const RedisValue& added : call.items) {
            ++(added.number == 0   ? report.added
               : added.number == 1 ? report.alreadyThere
                                   : report.revived);
        }
    }
    return report;
}

// One script call per proxy, pipelined, and the number each call answers is summed.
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

// Lists, in ascending order, the buckets of 0 to kPoolBuckets-1 that this shard holds.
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
    // Each key is asked for at most `limit` entries, because no single key can supply more than
    // the whole answer. The count is clamped to INT32_MAX before it is turned into text.
    const std::string most =
        Text(static_cast<std::int64_t>(std::min<std::size_t>(limit, INT32_MAX)));
    // Checked right away through Command, before any range is queued, so a vanished pool gives a
    // PoolError rather than an empty list.
    RequirePool();
    for (const int bucket : buckets) {
        for (const std::string& key : {NewKey(bucket), DueKey(bucket)}) {
            link_.Append(
                {"ZRANGEBYSCORE", key, "-inf", Text(nowMs), "WITHSCORES", "LIMIT", "0", most});
        }
    }
    // New proxies first, then the longest due; ties by id, as a single store orders them.
    std::vector<std::pair<double, std::int64_t>> order[2];
    // Answers alternate new key, due key for each bucket, so i % 2 sorts them. With buckets 3 and
    // 7, the answers are new3, due3, new7, due7: indexes 0 and 2 go to order[0] (new), and 1 and 3
    // go to order[1] (due).
    const std::vector<RedisValue> ranges = link_.Flush();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].IsError()) {
            throw PoolError(AnswerError(link_, ranges[i]));
        }
        const std::vector<RedisValue>& items = ranges[i].items;
        // WITHSCORES flattens the answer into member, score pairs. The score is parsed as a double
        // and the member as the id.
        for (std::size_t j = 0; j + 1 < items.size(); j += 2) {
            order[i % 2].emplace_back(std::stod(items[j + 1].text), items[j].AsNumber());
        }
    }
    std::vector<std::int64_t> ids;
    for (auto& part : order) {
        // Pairs sort by score, then by id. Every new proxy is taken before any due one, whatever
        // the scores. For example, with limit 3, two new and five due give the two new plus the
        // earliest-due one.
        std::sort(part.begin(), part.end());
        for (const auto& [score, id] : part) {
            if (ids.size() < limit) {
                ids.push_back(id);
            }
        }
    }
    // Only what a check needs of each record: a keeper reads every due proxy every cycle.
    for (const std::int64_t id : ids) {
        // The eleven fields come back in this order, and the indexes used below depend on it. rev
        // is first so that a missing hash shows as nil there.
        link_.Append({"HMGET", ProxyKey(id), "rev", "protocol", "host", "port", "user", "password",
                      "line", "state", "failures", "recent", "uptime"});
    }
    std::vector<DueProxy> due;
    due.reserve(ids.size());
    const std::vector<RedisValue> records = link_.Flush();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::vector<RedisValue>& fields = records[i].items;
        if (records[i].IsError()) {
            throw PoolError(AnswerError(link_, records[i]));
        }
        if (fields.size() != 11 || fields[0].kind == RedisValue::Kind::kNil) {
            continue; // removed since the ranges were read
        }
        // The revision read here travels with the proxy, so a later Write lands only on this same
        // state of the record.
        due.push_back(DueProxy{
            .id = ids[i],
            .proxy =
                PoolProxy{
                    .protocol = ProtocolOf(fields[1].AsNumber()),
                    .host = fields[2].text,
                    .port = fields[3].text,
                    .user = fields[4].text,
                    .password = fields[5].text,
                    .line = fields[6].text,
                },
            .standing =
                StandingOf(fields[7].AsNumber(), fields[8].AsNumber(), fields[9].AsNumber()),
            .uptime = UptimeRings::Decode(fields[10].text),
            .revision = fields[0].AsNumber(),
        });
    }
    return due;
}

// ZRANGE 0 0 WITHSCORES gives each key's lowest-scored member and its score. An empty key answers
// no items and is skipped, and the result is nullopt when every key is empty.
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
            // The score is truncated to whole milliseconds.
            const auto at = static_cast<std::int64_t>(std::stod(first.items[1].text));
            // value_or(at) lets the first score found start the minimum.
            next = std::min(next.value_or(at), at);
        }
    }
    return next;
}

// Sent at once through Command, outside the pipeline.
void RedisPoolStore::RequirePool() {
    if (link_.Command({"EXISTS", kPool}).number == 0) {
        throw PoolError(PoolGone(link_));
    }
}

std::optional<std::int64_t> RedisPoolStore::NextDueMs() {
    return NextDueIn(ShardBuckets());
}

std::vector<RedisPoolStore::StoredRecord>
RedisPoolStore::Records(const std::vector<std::int64_t>& ids) {
    // One HGETALL per id, pipelined. The results line up with `ids` by position, including gone
    // ones, which WriteChanges and RecordServed rely on.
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
    // A record that still exists takes its id from the requested list. A gone one keeps id 0, so
    // callers can still tell it apart.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (records[i].record.id != 0) {
            records[i].record.id = ids[i];
        }
    }
    return records;
}

void RedisPoolStore::WriteChanges(std::vector<std::optional<Change>> changes,
                                  const Remake& remake) {
    // Only the indexes of non-empty changes are tried. An empty change is never written.
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i]) {
            pending.push_back(i);
        }
    }
    for (int tries = 0; !pending.empty(); ++tries) {
        // Every pass that rejects results counts as a try. Reaching kMostTries throws, and the
        // results still pending are not written.
        if (tries == kMostTries) {
            throw PoolError("Redis at " + link_.Address().Text() + ": " +
                            std::to_string(pending.size()) +
                            " results met records that other writers kept changing");
        }
        for (std::size_t first = 0; first < pending.size(); first += kResultsPerCall) {
            const std::size_t last = std::min(pending.size(), first + kResultsPerCall);
            // Per call: the number of results, then for each result its id, revision, the six
            // fixed arguments, the count of its field arguments, and those fields. For example, 18
            // arguments are sent as the six fixed ones, then "12", then twelve strings.
            std::vector<std::string> command = {"EVALSHA", writeScript_, "0", Text(last - first)};
            for (std::size_t k = first; k < last; ++k) {
                const Change& change = *changes[pending[k]];
                // This assumes every change has at least kFixedArguments arguments, which
                // StandingArguments provides.
                const auto fields = change.arguments.begin() + kFixedArguments;
                command.push_back(Text(change.id));
                command.push_back(Text(change.revision));
                command.insert(command.end(), change.arguments.begin(), fields);
                command.push_back(Text(change.arguments.end() - fields));
                command.insert(command.end(), fields, change.arguments.end());
            }
            link_.Append(std::move(command));
        }
        // The calls' answers are joined in order so that written[k] belongs to pending[k]. A count
        // that differs from the number sent throws, because that alignment would be lost.
        const std::vector<RedisValue> calls = link_.Flush();
        std::vector<RedisValue> written;
        for (const RedisValue& call : calls) {
            if (call.IsError()) {
                throw PoolError(AnswerError(link_, call));
            }
            written.insert(written.end(), call.items.begin(), call.items.end());
        }
        if (written.size() != pending.size()) {
            throw PoolError("Redis at " + link_.Address().Text() +
                            ": the write script answered for another number of results");
        }
        std::vector<std::size_t> again;
        std::vector<std::int64_t> ids;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            // A 0 answer means the record's revision no longer matched, so the result is reread
            // and remade. Any other answer counts as written.
            if (written[k].number == 0) {
                again.push_back(pending[k]);
                ids.push_back(changes[pending[k]]->id);
            }
        }
        pending.clear();
        // All rejected records are reread in one pipeline before any remake.
        const std::vector<StoredRecord> now = Records(ids);
        for (std::size_t k = 0; k < again.size(); ++k) {
            if (now[k].record.id == 0) {
                continue; // removed meanwhile: its result goes with it
            }
            // remake receives the original index so it can find its own input. If it returns
            // nothing, that result is dropped.
            changes[again[k]] = remake(again[k], now[k]);
            if (changes[again[k]]) {
                pending.push_back(again[k]);
            }
        }
    }
}

void RedisPoolStore::Write(std::span<const ProxyUpdate> updates) {
    // The mark "k" plus the check time tells this check's write apart from other writes of the
    // same proxy.
    const auto changeOf = [](const ProxyUpdate& update, std::int64_t revision) {
        Change change{.id = update.id,
                      .revision = revision,
                      .arguments = StandingArguments(
                          update.standing, update.dueAtMs, update.uptime, update.success,
                          update.delayMs, update.checkedAtMs, "k" + Text(update.checkedAtMs))};
        AddField(change.arguments, "last_reason", update.reason);
        // A failed check writes only its reason besides the standing fields. checked_as and
        // country are left out of the arguments when they are not given or empty.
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
        // The first attempt uses the revision that Due read.
        changes.emplace_back(changeOf(update, update.revision));
    }
    // On a conflict, a copy of the update is weighed again against the current standing and uptime
    // under options_.schedule and rebuilt with the current revision. It is never given up unless
    // the proxy is gone.
    WriteChanges(std::move(changes), [&](std::size_t i, const StoredRecord& now) {
        ProxyUpdate again = updates[i];
        WeighAgainst(again, now.record.standing, now.record.uptime, options_.schedule);
        return std::optional(changeOf(again, now.revision));
    });
}

void RedisPoolStore::RecordServed(std::span<const ServedResult> results,
                                  const ScheduleSettings& schedule) {
    // Built from the record as it is now, so the same lambda serves both for the first attempt and
    // as the remake. A nullopt from AfterServed means the result changes nothing and is not
    // written.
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
    // There is no earlier read to carry a revision, so every record is read first.
    const std::vector<StoredRecord> now = Records(ids);
    std::vector<std::optional<Change>> changes;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Results for proxies that are already gone are dropped before writing.
        changes.push_back(now[i].record.id == 0 ? std::nullopt : changeOf(i, now[i]));
    }
    WriteChanges(std::move(changes), changeOf);
}

} // namespace pv::pool
