// The Redis store's sources: their settings, their fetches, what each lists and found first.
#include "pool/delay_samples.h"
#include "pool/redis_pool_keys.h"
#include "pool/stored_numbers.h"

#include <algorithm>
#include <random>
#include <unordered_set>

namespace pv::pool {

using namespace redis_keys;
using namespace stored_numbers;

namespace {

// Members asked about in one command.
constexpr std::size_t kMembersPerCall = 1000;

// Builds a source from its HGETALL fields; missing numbers read as 0 and missing texts as empty.
SourceRecord SourceOf(std::int64_t id, const RedisValue& fields) {
    SourceRecord source;
    source.id = id;
    // An absent or empty min_yield_bp, which AddSource writes when no minimum is set, means no
    // minimum; otherwise the basis points are turned back into a percent.
    const std::string* minYield = FieldOf(fields, "min_yield_bp");
    source.settings = SourceSettings{
        .name = FieldText(fields, "name"),
        .location = FieldText(fields, "location"),
        .everyMs = FieldNumber(fields, "every_ms"),
        .protocol = ProtocolOf(FieldNumber(fields, "protocol")),
        .via = FieldText(fields, "via"),
        .format = FieldText(fields, "format"),
        .minYieldPercent =
            minYield == nullptr || minYield->empty()
                ? std::nullopt
                : std::optional(PercentOfBasisPoints(FieldNumber(fields, "min_yield_bp"))),
    };
    source.addedMs = FieldNumber(fields, "added");
    source.standing = SourceStanding{.failures = static_cast<int>(FieldNumber(fields, "failures")),
                                     .dueAtMs = FieldNumber(fields, "due_at"),
                                     .disabled = FieldText(fields, "disabled")};
    source.listed = static_cast<int>(FieldNumber(fields, "listed"));
    source.entityTag = FieldText(fields, "etag");
    source.lastModified = FieldText(fields, "last_modified");
    // A last fetch exists only once fetched_at is stored. An outcome outside 0 to 2 reads as
    // failed, and the fetch's validators stay empty because the source keeps its own.
    if (FieldOf(fields, "fetched_at") != nullptr) {
        const std::int64_t outcome = FieldNumber(fields, "outcome");
        source.last = SourceFetch{
            .atMs = FieldNumber(fields, "fetched_at"),
            .outcome = outcome >= 0 && outcome <= 2 ? static_cast<SourceOutcome>(outcome)
                                                    : SourceOutcome::kFailed,
            .why = FieldText(fields, "why"),
            .bytes = FieldNumber(fields, "bytes"),
            .tookMs = FieldNumber(fields, "took_ms"),
            .httpStatus = static_cast<int>(FieldNumber(fields, "http_status")),
            .cut = FieldNumber(fields, "cut") != 0,
            .found = static_cast<int>(FieldNumber(fields, "found")),
            .added = static_cast<int>(FieldNumber(fields, "new")),
            .entityTag = {},
            .lastModified = {},
        };
    }
    return source;
}

// Name and value pairs for the standing, appended as they are to the script arguments by
// RecordSourceFetch and SetSourceStanding.
std::vector<std::string> StandingFields(const SourceStanding& standing) {
    return {"failures", Text(standing.failures), "due_at", Text(standing.dueAtMs),
            "disabled", standing.disabled};
}

// A key no other fetch uses for the list it makes.
std::string ListingKey(std::int64_t sourceId) {
    // Two draws of std::random_device are joined into the key, so concurrent fetches of one source
    // write to different listing keys.
    std::random_device random;
    return SourceKey(sourceId) + ":listing:" + std::to_string(random()) + std::to_string(random());
}

} // namespace

// Sends one command through the pipeline and gives its integer answer. An error answer throws,
// with a POOLGONE answer reported as the pool being gone.
std::int64_t RedisPoolStore::NumberOf(std::vector<std::string> command) {
    link_.Append(std::move(command));
    const RedisValue answer = link_.Flush().at(0);
    if (answer.IsError()) {
        throw PoolError(AnswerError(link_, answer));
    }
    return answer.number;
}

std::int64_t RedisPoolStore::AddSource(const SourceSettings& settings, std::int64_t nowMs) {
    // The script takes the name and time, then field and value pairs; min_yield_bp goes as empty
    // text when there is no minimum.
    std::vector<std::string> command = {
        "EVALSHA",
        addSourceScript_,
        "0",
        settings.name,
        Text(nowMs),
        "location",
        settings.location,
        "every_ms",
        Text(settings.everyMs),
        "protocol",
        Text(static_cast<int>(settings.protocol)),
        "via",
        settings.via,
        "format",
        settings.format,
        "min_yield_bp",
        settings.minYieldPercent ? Text(BasisPointsOf(*settings.minYieldPercent)) : std::string()};
    const std::int64_t id = NumberOf(std::move(command));
    // The script answers 0 when the name is taken.
    if (id == 0) {
        throw PoolError("there is a source named " + settings.name + " already");
    }
    return id;
}

std::vector<SourceRecord> RedisPoolStore::Sources() {
    const RedisValue names = link_.Command({"HGETALL", kSources});
    std::vector<std::int64_t> ids;
    // kSources maps name to id; each source's hash is read in one pipeline, so records[i] belongs
    // to ids[i].
    for (std::size_t i = 0; i + 1 < names.items.size(); i += 2) {
        ids.push_back(names.items[i + 1].AsNumber());
        link_.Append({"HGETALL", SourceKey(ids.back())});
    }
    std::vector<SourceRecord> sources;
    const std::vector<RedisValue> records = link_.Flush();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].IsError()) {
            throw PoolError(AnswerError(link_, records[i]));
        }
        // An empty answer is a source whose hash is gone, and it is left out.
        if (!records[i].items.empty()) {
            sources.push_back(SourceOf(ids[i], records[i]));
        }
    }
    std::sort(sources.begin(), sources.end(), [](const SourceRecord& a, const SourceRecord& b) {
        return a.settings.name < b.settings.name;
    });
    return sources;
}

std::optional<int> RedisPoolStore::RemoveSource(const std::string& name, bool withProxies) {
    const RedisValue found = link_.Command({"HGET", kSources, name});
    if (found.kind == RedisValue::Kind::kNil) {
        return std::nullopt;
    }
    const std::int64_t id = found.AsNumber();
    int removed = 0;
    if (withProxies) {
        // Its proxies, less those another source lists; then removed as `pool remove` would.
        std::unordered_set<std::int64_t> own;
        ForEachMember(CreditedKey(id), [&own](std::int64_t proxy) { own.insert(proxy); });
        ForEachMember(ListedKey(id), [&own](std::int64_t proxy) { own.insert(proxy); });
        std::vector<std::int64_t> candidates(own.begin(), own.end());
        const RedisValue others = link_.Command({"HVALS", kSources});
        for (const RedisValue& other : others.items) {
            // The source itself is skipped, and once no candidate is left no further source is
            // asked.
            if (other.AsNumber() == id || candidates.empty()) {
                continue;
            }
            std::vector<std::int64_t> kept;
            for (std::size_t first = 0; first < candidates.size(); first += kMembersPerCall) {
                std::vector<std::string> ask = {"SMISMEMBER", ListedKey(other.AsNumber())};
                const std::size_t last = std::min(candidates.size(), first + kMembersPerCall);
                for (std::size_t i = first; i < last; ++i) {
                    ask.push_back(Text(candidates[i]));
                }
                const RedisValue listed = link_.Command(ask);
                // SMISMEMBER answers 1 or 0 per member in order, so listed.items[i - first]
                // answers candidates[i].
                for (std::size_t i = first; i < last && i - first < listed.items.size(); ++i) {
                    if (listed.items[i - first].number == 0) {
                        kept.push_back(candidates[i]);
                    }
                }
            }
            candidates = std::move(kept);
        }
        std::vector<PoolProxy> proxies;
        for (std::size_t first = 0; first < candidates.size(); first += kMembersPerCall) {
            const std::vector<std::int64_t> slice(
                candidates.begin() + static_cast<std::ptrdiff_t>(first),
                candidates.begin() + static_cast<std::ptrdiff_t>(
                                         std::min(candidates.size(), first + kMembersPerCall)));
            // Remove takes proxies, not ids, so the records are read for them; those already gone
            // are skipped.
            for (const StoredRecord& stored : Records(slice)) {
                if (stored.record.id != 0) {
                    proxies.push_back(stored.record.proxy);
                }
            }
        }
        removed = Remove(proxies);
    }
    // The source itself is removed by the script after its proxies, and in both cases.
    NumberOf({"EVALSHA", removeSourceScript_, "0", name});
    return removed;
}

std::optional<SourceFetch> RedisPoolStore::RecordSourceFetch(std::int64_t sourceId,
                                                             const SourceFetch& fetch,
                                                             std::span<const PoolProxy> found,
                                                             const SourceStanding& next) {
    SourceFetch written = fetch;
    // added is counted here from the add calls rather than taken from the caller's figures.
    written.added = 0;
    std::string listing;
    if (fetch.outcome == SourceOutcome::kFetched) {
        listing = ListingKey(sourceId);
        // Only a fetched list adds proxies, each appended call writing its proxies into the fresh
        // listing key.
        AppendAdds(found, fetch.atMs, Text(sourceId), listing);
        bool gone = false;
        for (const RedisValue& call : link_.Flush()) {
            if (call.IsError()) {
                link_.Command({"DEL", listing});
                throw PoolError(AnswerError(link_, call));
            }
            // A negative number means the pool is gone; each item answering 0 is counted as a
            // newly added proxy.
            gone = gone || (call.kind == RedisValue::Kind::kNumber && call.number < 0);
            for (const RedisValue& added : call.items) {
                written.added += added.number == 0 ? 1 : 0;
            }
        }
        // With the pool gone, the listing key is deleted and nothing is recorded.
        if (gone) {
            link_.Command({"DEL", listing});
            return std::nullopt;
        }
    }
    // The script gets the listing key, empty when nothing was fetched, and a flag of 1 for a
    // not-modified answer.
    std::vector<std::string> command = {
        "EVALSHA",     recordFetchScript_,
        "0",           Text(sourceId),
        listing,       fetch.outcome == SourceOutcome::kNotModified ? "1" : "0",
        "fetched_at",  Text(fetch.atMs),
        "outcome",     Text(static_cast<int>(fetch.outcome)),
        "why",         fetch.why,
        "bytes",       Text(fetch.bytes),
        "took_ms",     Text(fetch.tookMs),
        "http_status", Text(fetch.httpStatus),
        "cut",         fetch.cut ? "1" : "0",
        "new",         Text(written.added),
    };
    for (std::string& field : StandingFields(next)) {
        command.push_back(std::move(field));
    }
    // A 304 may renew the validators; a failure leaves them for the next try.
    const bool listed = fetch.outcome == SourceOutcome::kFetched;
    // A fetched list always writes both validators, even empty ones, so a list sent without them
    // clears the old values; a 304 writes only the ones it carries.
    if (listed || (fetch.outcome == SourceOutcome::kNotModified && !fetch.entityTag.empty())) {
        command.insert(command.end(), {"etag", fetch.entityTag});
    }
    if (listed || (fetch.outcome == SourceOutcome::kNotModified && !fetch.lastModified.empty())) {
        command.insert(command.end(), {"last_modified", fetch.lastModified});
    }
    const std::int64_t count = NumberOf(std::move(command));
    // A negative answer means the pool is gone; any other is the count stored as found.
    if (count < 0) {
        return std::nullopt;
    }
    written.found = static_cast<int>(count);
    return written;
}

// Writes only the standing fields, through the script, as one call.
void RedisPoolStore::SetSourceStanding(std::int64_t sourceId, const SourceStanding& standing) {
    std::vector<std::string> command = {"EVALSHA", setSourceScript_, "0", Text(sourceId)};
    for (std::string& field : StandingFields(standing)) {
        command.push_back(std::move(field));
    }
    NumberOf(std::move(command));
}

// Figures per source come from the proxies it found first, read a slice at a time; sources with
// none still stored are left out, and the rest are sorted by id.
std::vector<SourceFigures> RedisPoolStore::SourceFiguresOf(std::int64_t nowMs) {
    std::vector<SourceFigures> figures;
    for (const SourceRecord& source : Sources()) {
        SourceFigures figure;
        figure.sourceId = source.id;
        std::vector<std::int64_t> lifetimes;
        std::vector<std::int64_t> slice;
        const auto weigh = [&] {
            for (const StoredRecord& stored : Records(slice)) {
                const PoolRecord& record = stored.record;
                if (record.id == 0) {
                    continue;
                }
                ++figure.credited;
                figure.liveNow += record.standing.state == PoolState::kLive ? 1 : 0;
                figure.judged += record.standing.state != PoolState::kNew ? 1 : 0;
                // A proxy counts as a day old once first seen at least kDayMs before nowMs, and as
                // live after a day when its last success came kDayMs or more after it was first
                // seen; example: first seen at t and last success at t + kDayMs counts.
                if (record.firstSeenMs <= nowMs - kDayMs) {
                    ++figure.dayOld;
                    figure.liveAfterDay +=
                        record.lastSuccessMs && *record.lastSuccessMs >= record.firstSeenMs + kDayMs
                            ? 1
                            : 0;
                }
                if (record.lastSuccessMs) {
                    // A lifetime runs from first seen to last success and never falls below 0.
                    lifetimes.push_back(
                        std::max<std::int64_t>(0, *record.lastSuccessMs - record.firstSeenMs));
                }
            }
            slice.clear();
        };
        ForEachMember(CreditedKey(source.id), [&](std::int64_t id) {
            slice.push_back(id);
            if (slice.size() == kMembersPerCall) {
                weigh();
            }
        });
        weigh();
        if (figure.credited == 0) {
            continue;
        }
        figure.medianLifetimeMs = MedianLifetime(lifetimes);
        figures.push_back(figure);
    }
    std::sort(figures.begin(), figures.end(), [](const SourceFigures& a, const SourceFigures& b) {
        return a.sourceId < b.sourceId;
    });
    return figures;
}

} // namespace pv::pool
