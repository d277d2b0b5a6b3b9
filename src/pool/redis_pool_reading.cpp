// The Redis store's reading side: records, lists, figures, the keeper's cycles.
#include "pool/redis_pool_keys.h"
#include "pool/stored_numbers.h"

#include <algorithm>
#include <sstream>
#include <strings.h>
#include <unordered_set>

namespace pv::pool {

using namespace redis_keys;
using namespace stored_numbers;

namespace {

// Records read in one pipeline while a list or a figure goes through the pool.
constexpr std::size_t kSlice = 1000;

// "started ended checked good [new live dead retired]"; nothing for anything else.
std::optional<CycleFigures> CycleOf(const std::string& text) {
    CycleFigures cycle;
    std::istringstream fields(text);
    // The first four figures are required; if any of them fails to read, the text gives no cycle.
    if (!(fields >> cycle.startedMs >> cycle.endedMs >> cycle.checked >> cycle.good)) {
        return std::nullopt;
    }
    std::array<int, 4> states{};
    // State counts are kept only when all four read. Example: "1 2 3 4" has none, "1 2 3 4 5 6 7
    // 8" gives {5, 6, 7, 8}, and "1 2 3 4 5 6" leaves states unset.
    if (fields >> states[0] >> states[1] >> states[2] >> states[3]) {
        cycle.states = states;
    }
    return cycle;
}

} // namespace

namespace redis_keys {

// Walks the alternating name and value items; the first matching name wins, and an odd trailing
// item is never read as a name. The pointer is into fields and lives only as long as it does.
const std::string* FieldOf(const RedisValue& fields, std::string_view name) {
    for (std::size_t i = 0; i + 1 < fields.items.size(); i += 2) {
        if (fields.items[i].text == name) {
            return &fields.items[i + 1].text;
        }
    }
    return nullptr;
}

std::string FieldText(const RedisValue& fields, std::string_view name) {
    const std::string* value = FieldOf(fields, name);
    return value ? *value : std::string();
}

// The text goes through RedisValue::AsNumber, so a stored field parses the way a number Redis
// answered would.
std::optional<std::int64_t> FieldOptionalNumber(const RedisValue& fields, std::string_view name) {
    const std::string* text = FieldOf(fields, name);
    if (text == nullptr || text->empty()) {
        return std::nullopt;
    }
    RedisValue value{.kind = RedisValue::Kind::kText, .text = *text, .number = 0, .items = {}};
    return value.AsNumber();
}

std::int64_t FieldNumber(const RedisValue& fields, std::string_view name) {
    return FieldOptionalNumber(fields, name).value_or(0);
}

RedisPoolStore::StoredRecord StoredRecordOf(const RedisValue& fields) {
    RedisPoolStore::StoredRecord stored;
    // An empty HGETALL answer means the key is missing: the record keeps its default id, which
    // callers read as gone.
    if (fields.items.empty()) {
        return stored;
    }
    PoolRecord& record = stored.record;
    // The id is not a field of the hash; a non-zero id here only marks that the record exists, for
    // the caller to replace.
    record.id = 1; // the caller knows the id
    // Each missing field becomes 0 or empty text; the optional ones below stay none when their
    // field is absent or empty.
    record.proxy = PoolProxy{.protocol = ProtocolOf(FieldNumber(fields, "protocol")),
                             .host = FieldText(fields, "host"),
                             .port = FieldText(fields, "port"),
                             .user = FieldText(fields, "user"),
                             .password = FieldText(fields, "password"),
                             .line = FieldText(fields, "line")};
    record.standing = StandingOf(FieldNumber(fields, "state"), FieldNumber(fields, "failures"),
                                 FieldNumber(fields, "recent"));
    record.firstSeenMs = FieldNumber(fields, "first_seen");
    record.lastCheckedMs = FieldOptionalNumber(fields, "last_checked");
    record.lastSuccessMs = FieldOptionalNumber(fields, "last_success");
    record.dueAtMs = FieldNumber(fields, "due_at");
    record.lastReason = FieldText(fields, "last_reason");
    record.delayMs = FieldOptionalNumber(fields, "delay_ms");
    record.checkedAs = ProtocolOf(FieldNumber(fields, "checked_as"));
    record.exitAddress = FieldText(fields, "exit_address");
    record.anonymity = AnonymityOf(FieldNumber(fields, "anonymity"));
    record.country = FieldText(fields, "country");
    record.uptime = UptimeRings::Decode(FieldText(fields, "uptime"));
    record.delayMedianMs = FieldOptionalNumber(fields, "delay_median");
    record.delayP90Ms = FieldOptionalNumber(fields, "delay_p90");
    record.sourceId = FieldNumber(fields, "source");
    record.traffic = TrafficFigures{.requests = FieldNumber(fields, "served_requests"),
                                    .failures = FieldNumber(fields, "served_failures"),
                                    .bytesIn = FieldNumber(fields, "bytes_in"),
                                    .bytesOut = FieldNumber(fields, "bytes_out"),
                                    .lastUsedMs = FieldOptionalNumber(fields, "last_used")};
    stored.revision = FieldNumber(fields, "rev");
    stored.bucket = static_cast<int>(FieldNumber(fields, "bucket"));
    return stored;
}

} // namespace redis_keys

// HSCANs kIds from cursor "0" until Redis hands "0" back, giving each id with the bucket worked
// out from its identity. COUNT is only a hint to Redis, and a scan may give the same entry more
// than once.
void RedisPoolStore::ForEachId(const std::function<void(std::int64_t id, int bucket)>& each) {
    std::string cursor = "0";
    do {
        const RedisValue page = link_.Command({"HSCAN", kIds, cursor, "COUNT", Text(kSlice)});
        // HSCAN answers a cursor and a flat list of identity and id pairs; any other shape throws.
        if (page.items.size() != 2) {
            throw PoolError("Redis at " + link_.Address().Text() + ": HSCAN answered oddly");
        }
        cursor = page.items[0].text;
        const std::vector<RedisValue>& pairs = page.items[1].items;
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            each(pairs[i + 1].AsNumber(), PoolBucket(pairs[i].text));
        }
    } while (cursor != "0");
}

void RedisPoolStore::ForEachIdIn(PoolState state,
                                 const std::function<void(std::int64_t id)>& each) {
    ForEachMember(StateKey(static_cast<int>(state)), each);
}

// The same cursor walk over a set with SSCAN, giving each member read as a number.
void RedisPoolStore::ForEachMember(const std::string& key,
                                   const std::function<void(std::int64_t id)>& each) {
    std::string cursor = "0";
    do {
        const RedisValue page = link_.Command({"SSCAN", key, cursor, "COUNT", Text(kSlice)});
        if (page.items.size() != 2) {
            throw PoolError("Redis at " + link_.Address().Text() + ": SSCAN answered oddly");
        }
        cursor = page.items[0].text;
        for (const RedisValue& id : page.items[1].items) {
            each(id.AsNumber());
        }
    } while (cursor != "0");
}

// Makes two passes: the first keeps a Place for each proxy the filter lets through; the second
// reads the kept records again, in sorted order, for the callback.
void RedisPoolStore::ForEachListed(const ListFilter& filter, std::int64_t nowMs,
                                   const std::function<void(const PoolRecord&)>& each) {
    // First the order: what decides it, of the proxies the filter lets through; then their
    // records a slice at a time in that order. Memory holds a few numbers per proxy listed.
    struct Place {
        // Places compare field by field in this order: state, then proxies with a delay before
        // those without, then lower delay, then lower id. Example: three live proxies with delays
        // 300, 120 and none are listed 120, 300, none.
        int state;
        bool noDelay;
        std::int64_t delay;
        std::int64_t id;
        auto operator<=>(const Place&) const = default;
    };
    std::vector<Place> places;
    std::vector<std::int64_t> slice;
    // The proxies live for the profile asked for, read once.
    std::unordered_set<std::int64_t> liveForProfile;
    // The profile's live set is read once before the scan, so each record is tested against
    // memory.
    if (!filter.profile.empty()) {
        ForEachMember(ProfileStateKey(filter.profile, static_cast<int>(PoolState::kLive)),
                      [&liveForProfile](std::int64_t id) { liveForProfile.insert(id); });
    }
    // Reads the collected slice's records in one go, drops missing ones and those the filter
    // rejects, and leaves the slice empty for the next ids.
    const auto weigh = [&] {
        for (const StoredRecord& stored : Records(slice)) {
            const PoolRecord& record = stored.record;
            // The protocol filter matches either the listed protocol or the one the proxy was
            // checked as; the country must have the same length and match ignoring case; a delay
            // limit rejects proxies with no delay measured.
            if (record.id == 0 || (filter.state && record.standing.state != *filter.state) ||
                (filter.protocol && record.proxy.protocol != *filter.protocol &&
                 record.checkedAs != *filter.protocol) ||
                (!filter.country.empty() &&
                 (record.country.size() != filter.country.size() ||
                  ::strncasecmp(record.country.c_str(), filter.country.c_str(),
                                filter.country.size()) != 0)) ||
                (filter.minAnonymity != judge::Anonymity::kNotKnown &&
                 record.anonymity < filter.minAnonymity) ||
                (filter.maxDelayMs && (!record.delayMs || *record.delayMs > *filter.maxDelayMs)) ||
                (filter.sourceId && record.sourceId != *filter.sourceId) ||
                (!filter.profile.empty() && !liveForProfile.contains(record.id))) {
                continue;
            }
            // Uptime is the day ring's figure at nowMs; a proxy with no figure fails any minimum.
            if (filter.minUptimePercent) {
                const std::optional<double> uptime =
                    record.uptime.UptimePercent(UptimeRings::kDay, nowMs);
                if (!uptime || *uptime < *filter.minUptimePercent) {
                    continue;
                }
            }
            places.push_back(Place{static_cast<int>(record.standing.state), !record.delayMs,
                                   record.delayMs.value_or(0), record.id});
        }
        slice.clear();
    };
    // A state's proxies are found through its set: the live ones of a large pool are read
    // without going through the dead.
    const auto take = [&](std::int64_t id) {
        slice.push_back(id);
        if (slice.size() == kSlice) {
            weigh();
        }
    };
    // With a state filter only that state's set is walked; otherwise every id in kIds is.
    if (filter.state) {
        ForEachIdIn(*filter.state, take);
    } else {
        ForEachId([&take](std::int64_t id, int) { take(id); });
    }
    // Weighs the last, partly filled slice.
    weigh();
    std::sort(places.begin(), places.end());
    // The limit applies after sorting, so the first places in order are the ones kept.
    if (filter.limit && places.size() > *filter.limit) {
        places.resize(*filter.limit);
    }
    // Records are read again, so the callback sees their values at this read; a proxy removed
    // since the first pass is skipped.
    for (std::size_t first = 0; first < places.size(); first += kSlice) {
        slice.clear();
        for (std::size_t i = first; i < std::min(places.size(), first + kSlice); ++i) {
            slice.push_back(places[i].id);
        }
        for (const StoredRecord& stored : Records(slice)) {
            if (stored.record.id != 0) {
                each(stored.record);
            }
        }
    }
}

PoolStats RedisPoolStore::Stats(std::int64_t nowMs) {
    PoolStats stats;
    const std::array<int, 4> counts = StateCounts();
    std::copy(counts.begin(), counts.end(), stats.proxies);
    std::vector<int> every(kPoolBuckets);
    for (int bucket = 0; bucket < kPoolBuckets; ++bucket) {
        every[static_cast<std::size_t>(bucket)] = bucket;
        // Two ZCOUNTs per bucket, for new and due entries scored at or before nowMs, and every
        // answer is added into dueNow.
        link_.Append({"ZCOUNT", NewKey(bucket), "-inf", Text(nowMs)});
        link_.Append({"ZCOUNT", DueKey(bucket), "-inf", Text(nowMs)});
    }
    for (const RedisValue& count : link_.Flush()) {
        if (count.IsError()) {
            throw PoolError(AnswerError(link_, count));
        }
        stats.dueNow += static_cast<int>(count.number);
    }
    stats.nextDueMs = NextDueIn(every);
    std::vector<std::int64_t> slice;
    // Reads the uptime field of each id in the slice through one pipeline and adds its hour and
    // day check counts.
    const auto count = [&] {
        for (const std::int64_t id : slice) {
            link_.Append({"HGET", ProxyKey(id), "uptime"});
        }
        for (const RedisValue& uptime : link_.Flush()) {
            const UptimeRings rings = UptimeRings::Decode(uptime.text);
            stats.checksLastHour += rings.Checks(UptimeRings::kHour, nowMs);
            stats.checksLastDay += rings.Checks(UptimeRings::kDay, nowMs);
        }
        slice.clear();
    };
    ForEachId([&](std::int64_t id, int) {
        slice.push_back(id);
        if (slice.size() == kSlice) {
            count();
        }
    });
    // Counts the last, partly filled slice.
    count();
    stats.storeBytes = StoreBytes();
    return stats;
}

// SCARD of the four state sets, pipelined; counts[s] is the size of state s's set, and any error
// answer throws.
std::array<int, 4> RedisPoolStore::StateCounts() {
    for (int state = 0; state < 4; ++state) {
        link_.Append({"SCARD", StateKey(state)});
    }
    std::array<int, 4> counts{};
    const std::vector<RedisValue> cards = link_.Flush();
    for (std::size_t state = 0; state < counts.size(); ++state) {
        if (cards[state].IsError()) {
            throw PoolError(AnswerError(link_, cards[state]));
        }
        counts[state] = static_cast<int>(cards[state].number);
    }
    return counts;
}

// EXISTS and GET go in one pipeline: a missing marker key throws PoolGone instead of giving a
// version.
std::int64_t RedisPoolStore::ChangeStamp() {
    link_.Append({"EXISTS", kPool});
    link_.Append({"GET", kVersion});
    const std::vector<RedisValue> answers = link_.Flush();
    for (const RedisValue& answer : answers) {
        if (answer.IsError()) {
            throw PoolError(AnswerError(link_, answer));
        }
    }
    if (answers[0].number == 0) {
        throw PoolError(PoolGone(link_));
    }
    return answers[1].AsNumber();
}

// Counts ids whose last check is at or after sinceMs, both ends inclusive.
int RedisPoolStore::CheckedSince(std::int64_t sinceMs) {
    return static_cast<int>(link_.Command({"ZCOUNT", kLastChecked, Text(sinceMs), "+inf"}).number);
}

std::int64_t RedisPoolStore::StoreBytes() {
    // The server's whole memory: a pool is usually alone in its database, and Redis tells
    // no figure of one database.
    std::istringstream info(link_.Command({"INFO", "memory"}).text);
    std::string line;
    while (std::getline(info, line)) {
        // The colon keeps other fields that begin with used_memory from matching; substr(12) skips
        // exactly "used_memory:". When no line matches, the answer is 0.
        if (line.starts_with("used_memory:")) {
            return std::stoll(line.substr(12));
        }
    }
    return 0;
}

void RedisPoolStore::RecordCycle(const CycleFigures& cycle) {
    RequirePool();
    // The same space-separated layout CycleOf reads back, with the four state counts only when
    // present.
    std::string figures = Text(cycle.startedMs) + " " + Text(cycle.endedMs) + " " +
                          Text(cycle.checked) + " " + Text(cycle.good);
    if (cycle.states) {
        for (const int count : *cycle.states) {
            figures += " " + Text(count);
        }
    }
    // LPUSH puts the newest at index 0, and LTRIM keeps indices 0 to kCyclesKept - 1.
    link_.Append({"LPUSH", kCycles, std::move(figures)});
    link_.Append({"LTRIM", kCycles, "0", Text(kCyclesKept - 1)});
    for (const RedisValue& done : link_.Flush()) {
        if (done.IsError()) {
            throw PoolError(AnswerError(link_, done));
        }
    }
}

std::optional<CycleFigures> RedisPoolStore::LastCycle() {
    const RedisValue last = link_.Command({"LINDEX", kCycles, "0"});
    // An empty list answers nil rather than text, which gives no cycle.
    if (last.kind != RedisValue::Kind::kText) {
        return std::nullopt;
    }
    return CycleOf(last.text);
}

std::vector<CycleFigures> RedisPoolStore::Cycles(std::int64_t sinceMs) {
    const RedisValue all = link_.Command({"LRANGE", kCycles, "0", "-1"});
    std::vector<CycleFigures> cycles;
    // The newest first in the list: read from its end.
    for (auto item = all.items.rbegin(); item != all.items.rend(); ++item) {
        // Entries CycleOf cannot read are skipped; the rest come back oldest first, those started
        // at or after sinceMs.
        if (std::optional<CycleFigures> cycle = CycleOf(item->text);
            cycle && cycle->startedMs >= sinceMs) {
            cycles.push_back(*cycle);
        }
    }
    return cycles;
}

} // namespace pv::pool
