// The store's sources: their settings, their fetches, what each lists and found first.
#include "pool/delay_samples.h"
#include "pool/sqlite_pool_store.h"
#include "pool/sqlite_rows.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace pv::pool {

using namespace sqlite_rows;

namespace {

// The order here is the one ReadSource reads by index.
constexpr std::string_view kSourceColumns =
    "id, name, location, every_ms, protocol, via, format, min_yield_bp, added, failures, "
    "due_at, disabled, listed, etag, last_modified, fetched_at, outcome, why, bytes, took_ms, "
    "http_status, cut, found, new";

// A null min_yield_bp means no minimum yield; the last fetch is set only when fetched_at is not
// null, and an outcome outside 0..2 reads as kFailed. The fetch's validators stay empty; the
// source's own are read into entityTag and lastModified.
SourceRecord ReadSource(const SqliteStatement& row) {
    SourceRecord source;
    source.id = row.Number(0);
    source.settings = SourceSettings{
        .name = row.Text(1),
        .location = row.Text(2),
        .everyMs = row.Number(3),
        .protocol = ProtocolOf(row.Number(4)),
        .via = row.Text(5),
        .format = row.Text(6),
        .minYieldPercent =
            row.IsNull(7) ? std::nullopt : std::optional(PercentOfBasisPoints(row.Number(7))),
    };
    source.addedMs = row.Number(8);
    source.standing = SourceStanding{.failures = static_cast<int>(row.Number(9)),
                                     .dueAtMs = row.Number(10),
                                     .disabled = row.Text(11)};
    source.listed = static_cast<int>(row.Number(12));
    source.entityTag = row.Text(13);
    source.lastModified = row.Text(14);
    if (!row.IsNull(15)) {
        const std::int64_t outcome = row.Number(16);
        source.last = SourceFetch{
            .atMs = row.Number(15),
            .outcome = outcome >= 0 && outcome <= 2 ? static_cast<SourceOutcome>(outcome)
                                                    : SourceOutcome::kFailed,
            .why = row.Text(17),
            .bytes = row.Number(18),
            .tookMs = row.Number(19),
            .httpStatus = static_cast<int>(row.Number(20)),
            .cut = row.Number(21) != 0,
            .found = static_cast<int>(row.Number(22)),
            .added = static_cast<int>(row.Number(23)),
            .entityTag = {},
            .lastModified = {},
        };
    }
    return source;
}

// A list's proxy ids, given in ascending order, each as its distance from the one before in
// LEB128 bytes: a list of a million takes a few MB and one row.
std::string EncodeIds(const std::vector<std::int64_t>& ids) {
    // For ids {5, 7, 300} the deltas are 5, 2 and 293; 293 is 2 × 128 + 37, so it is written as
    // 0xA5 (37 with the continuation bit) then 0x02, five bytes in all.
    std::string bytes;
    bytes.reserve(ids.size() * 2);
    std::int64_t before = 0;
    for (const std::int64_t id : ids) {
        auto delta = static_cast<std::uint64_t>(id - before);
        before = id;
        do {
            const auto low = static_cast<char>(delta & 0x7f);
            delta >>= 7;
            bytes += delta == 0 ? low : static_cast<char>(low | 0x80);
        } while (delta != 0);
    }
    return bytes;
}

// Seven-bit groups are gathered until a byte without the top bit closes one delta, which is added
// to the running id. Bits past 64 are dropped, trailing bytes that never close a delta are
// ignored, and empty bytes give an empty list.
std::vector<std::int64_t> DecodeIds(std::string_view bytes) {
    std::vector<std::int64_t> ids;
    std::int64_t id = 0;
    std::uint64_t delta = 0;
    int shift = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (shift < 64) {
            delta |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        }
        shift += 7;
        if ((byte & 0x80) == 0) {
            id += static_cast<std::int64_t>(delta);
            ids.push_back(id);
            delta = 0;
            shift = 0;
        }
    }
    return ids;
}

// Sets the connection's page cache for a while; the size it had is set again after.
class CacheSizeWhileInScope {
public:
    CacheSizeWhileInScope(SqliteDatabase& db, std::int64_t size)
        : db_(db)
        , before_(db.QueryNumber("PRAGMA cache_size").value_or(-2000)) {
        db_.Exec("PRAGMA cache_size = " + std::to_string(size));
    }
    // A destructor must not throw, so a failed restore is swallowed.
    ~CacheSizeWhileInScope() {
        try {
            db_.Exec("PRAGMA cache_size = " + std::to_string(before_));
        } catch (const SqliteError&) {
            // The connection keeps the larger cache; nothing is lost.
        }
    }
    // Not copyable, so the old size is restored once, by the one owner.
    CacheSizeWhileInScope(const CacheSizeWhileInScope&) = delete;
    CacheSizeWhileInScope& operator=(const CacheSizeWhileInScope&) = delete;

private:
    SqliteDatabase& db_;
    std::int64_t before_;
};

} // namespace

// The name check and the insert share one transaction, and a taken name throws from inside it.
// due_at is set to the same ?8 as added, so a new source is due at once.
std::int64_t SqlitePoolStore::AddSource(const SourceSettings& settings, std::int64_t nowMs) {
    std::int64_t id = 0;
    InTransaction([&] {
        SqliteStatement taken = db_->Prepare("SELECT 1 FROM sources WHERE name = ?1");
        if (taken.Bind(1, settings.name).Step()) {
            throw PoolError("there is a source named " + settings.name + " already");
        }
        SqliteStatement insert = db_->Prepare(
            "INSERT INTO sources(name, location, every_ms, protocol, via, format, min_yield_bp, "
            "added, due_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
        insert.Bind(1, settings.name)
            .Bind(2, settings.location)
            .Bind(3, settings.everyMs)
            .Bind(4, static_cast<std::int64_t>(settings.protocol))
            .Bind(5, settings.via)
            .Bind(6, settings.format)
            .Bind(8, nowMs);
        if (settings.minYieldPercent) {
            insert.Bind(7, BasisPointsOf(*settings.minYieldPercent));
        } else {
            insert.BindNull(7);
        }
        insert.Run();
        id = db_->LastInsertId();
    });
    return id;
}

// Sorted by name.
std::vector<SourceRecord> SqlitePoolStore::Sources() {
    std::vector<SourceRecord> sources;
    try {
        SqliteStatement select =
            db_->Prepare("SELECT " + std::string(kSourceColumns) + " FROM sources ORDER BY name");
        while (select.Step()) {
            sources.push_back(ReadSource(select));
        }
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
    return sources;
}

// nullopt when no source has that name. Without withProxies, ids stays empty and the proxies stay,
// only losing their credit. With it, the proxies in the listing and those credited are merged and
// deduplicated, and any listed by another source are kept: own {4, 7, 9} with 7 listed elsewhere
// removes 4 and 9.
std::optional<int> SqlitePoolStore::RemoveSource(const std::string& name, bool withProxies) {
    std::optional<int> removed;
    InTransaction([&] {
        SqliteStatement find = db_->Prepare("SELECT id, listing FROM sources WHERE name = ?1");
        if (!find.Bind(1, name).Step()) {
            return;
        }
        const std::int64_t id = find.Number(0);
        std::vector<std::int64_t> own = DecodeIds(find.Bytes(1));
        // Reset after the bytes are decoded, before the other statements run.
        find.Reset();
        std::vector<std::int64_t> ids;
        if (withProxies) {
            SqliteStatement credited = db_->Prepare("SELECT id FROM proxies WHERE source_id = ?1");
            credited.Bind(1, id);
            while (credited.Step()) {
                own.push_back(credited.Number(0));
            }
            std::unordered_set<std::int64_t> elsewhere;
            SqliteStatement others =
                db_->Prepare("SELECT listing FROM sources WHERE id != ?1 AND listing IS NOT NULL");
            others.Bind(1, id);
            while (others.Step()) {
                for (const std::int64_t listed : DecodeIds(others.Bytes(0))) {
                    elsewhere.insert(listed);
                }
            }
            std::sort(own.begin(), own.end());
            own.erase(std::unique(own.begin(), own.end()), own.end());
            for (const std::int64_t proxy : own) {
                if (!elsewhere.contains(proxy)) {
                    ids.push_back(proxy);
                }
            }
        }
        removed = RemoveIds(ids);
        db_->Prepare("UPDATE proxies SET source_id = NULL WHERE source_id = ?1").Bind(1, id).Run();
        db_->Prepare("DELETE FROM sources WHERE id = ?1").Bind(1, id).Run();
    });
    return removed;
}

// After kSample lookups, if more than half missed (for example 600 of 1000), the remaining proxies
// go to rest unlooked; looked then stays at kSample and rest only grows, so this holds for the
// rest of the list. rest points into found, which must outlive the result until ListFound.
SqlitePoolStore::FoundProxies SqlitePoolStore::LookUpFound(std::span<const PoolProxy> found) {
    // Looked up outside the write, which a keeper waits for: a list the pool mostly has then
    // costs the write little more than the list's ids. A list mostly new is not looked up
    // past its first proxies: its inserts find what the pool has anyway.
    constexpr std::size_t kSample = 1000;
    FoundProxies proxies;
    proxies.known.reserve(found.size());
    SqliteStatement find = db_->Prepare("SELECT id, state FROM proxies WHERE protocol = ?1 AND "
                                        "host = ?2 AND port = ?3 AND user = ?4 AND "
                                        "password = ?5");
    std::size_t looked = 0;
    for (const PoolProxy& proxy : found) {
        if (looked == kSample && proxies.rest.size() * 2 > kSample) {
            proxies.rest.push_back(&proxy);
            continue;
        }
        ++looked;
        BindIdentity(find, proxy);
        if (find.Step()) {
            proxies.known.push_back(find.Number(0));
            // A retired proxy goes in both known and retired.
            if (find.Number(1) == static_cast<std::int64_t>(PoolState::kRetired)) {
                proxies.retired.push_back(find.Number(0));
            }
        } else {
            proxies.rest.push_back(&proxy);
        }
        find.Reset();
    }
    return proxies;
}

// listed aliases found.known, so the caller's FoundProxies ends up holding the full, sorted id
// list.
void SqlitePoolStore::ListFound(std::int64_t sourceId, FoundProxies& found, std::int64_t nowMs,
                                SourceFetch& fetch) {
    // OR IGNORE rather than an upsert: no statement of it can end half done, so SQLite keeps
    // no statement journal for each (the values are never null).
    SqliteStatement insert = db_->Prepare(
        "INSERT OR IGNORE INTO proxies(protocol, host, port, user, password, line, first_seen, "
        "due_at, source_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8)");
    SqliteStatement find = db_->Prepare("SELECT id, state FROM proxies WHERE protocol = ?1 AND "
                                        "host = ?2 AND port = ?3 AND user = ?4 AND "
                                        "password = ?5");
    SqliteStatement revive =
        db_->Prepare("UPDATE proxies SET state = 0, failures = 0, recent = 0, due_at = ?2 "
                     "WHERE id = ?1 AND state = 3");
    // A large list's inserts touch much of the proxies' index: more of it in memory than
    // SQLite's default keeps makes them several times faster. The connection goes back to its
    // own cache after, which lets the pages go.
    const CacheSizeWhileInScope cache(*db_, -131072);
    // Each proxy in rest is inserted; a new row adds its id and counts as added. Otherwise the
    // proxy is already present, whether missed by the sampling or inserted by another writer since
    // the lookup, and its id and retired state are read.
    std::vector<std::int64_t>& listed = found.known;
    fetch.added = 0;
    for (const PoolProxy* proxy : found.rest) {
        BindIdentity(insert, *proxy);
        insert.Bind(6, proxy->line).Bind(7, nowMs).Bind(8, sourceId).Run();
        // Changes() of 0 means OR IGNORE met an existing row.
        if (db_->Changes() > 0) {
            listed.push_back(db_->LastInsertId());
            ++fetch.added;
            continue;
        }
        BindIdentity(find, *proxy);
        if (find.Step()) {
            listed.push_back(find.Number(0));
            if (find.Number(1) == static_cast<std::int64_t>(PoolState::kRetired)) {
                found.retired.push_back(find.Number(0));
            }
        }
        find.Reset();
    }
    // The update matches only rows still in state 3, setting them to 0 with failures reset and due
    // now; an id found retired twice is revived once.
    for (const std::int64_t id : found.retired) {
        revive.Bind(1, id).Bind(2, nowMs).Run();
    }
    // EncodeIds needs ascending ids, and sorting also removes duplicates from the known and rest
    // lists together; found is the count of distinct ids.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    fetch.found = static_cast<int>(listed.size());
    db_->Prepare("UPDATE sources SET listing = ?2 WHERE id = ?1")
        .Bind(1, sourceId)
        .BindBlob(2, EncodeIds(listed))
        .Run();
}

// The lookup runs in a separate read transaction before the write. Gives nullopt if the source no
// longer exists. Not-modified keeps the previous count as found, a failure gives 0, and added is 0
// for both; the listed column changes only on a fetch.
std::optional<SourceFetch> SqlitePoolStore::RecordSourceFetch(std::int64_t sourceId,
                                                              const SourceFetch& fetch,
                                                              std::span<const PoolProxy> found,
                                                              const SourceStanding& next) {
    std::optional<SourceFetch> written;
    FoundProxies proxies;
    if (fetch.outcome == SourceOutcome::kFetched) {
        InTransaction([&] { proxies = LookUpFound(found); }, Transaction::kRead);
    }
    InTransaction([&] {
        SqliteStatement source =
            db_->Prepare("SELECT listed, etag, last_modified FROM sources WHERE id = ?1");
        if (!source.Bind(1, sourceId).Step()) {
            return;
        }
        written = fetch;
        int listed = static_cast<int>(source.Number(0));
        std::string entityTag = source.Text(1);
        std::string lastModified = source.Text(2);
        source.Reset();
        if (fetch.outcome == SourceOutcome::kFetched) {
            ListFound(sourceId, proxies, fetch.atMs, *written);
            listed = written->found;
        } else {
            written->found = fetch.outcome == SourceOutcome::kNotModified ? listed : 0;
            written->added = 0;
        }
        // A 304 may renew the validators; a failure leaves them for the next try.
        if (fetch.outcome != SourceOutcome::kFailed) {
            // A full fetch replaces each validator even with an empty one, dropping any old one; a
            // 304 replaces only those it actually carries.
            if (!fetch.entityTag.empty() || fetch.outcome == SourceOutcome::kFetched) {
                entityTag = fetch.entityTag;
            }
            if (!fetch.lastModified.empty() || fetch.outcome == SourceOutcome::kFetched) {
                lastModified = fetch.lastModified;
            }
        }
        db_->Prepare("UPDATE sources SET failures = ?2, due_at = ?3, disabled = ?4, listed = ?5, "
                     "etag = ?6, last_modified = ?7, fetched_at = ?8, outcome = ?9, why = ?10, "
                     "bytes = ?11, took_ms = ?12, http_status = ?13, cut = ?14, found = ?15, "
                     "new = ?16 WHERE id = ?1")
            .Bind(1, sourceId)
            .Bind(2, std::int64_t{next.failures})
            .Bind(3, next.dueAtMs)
            .Bind(4, next.disabled)
            .Bind(5, std::int64_t{listed})
            .Bind(6, entityTag)
            .Bind(7, lastModified)
            .Bind(8, fetch.atMs)
            .Bind(9, static_cast<std::int64_t>(fetch.outcome))
            .Bind(10, fetch.why)
            .Bind(11, fetch.bytes)
            .Bind(12, fetch.tookMs)
            .Bind(13, std::int64_t{fetch.httpStatus})
            .Bind(14, std::int64_t{fetch.cut ? 1 : 0})
            .Bind(15, std::int64_t{written->found})
            .Bind(16, std::int64_t{written->added})
            .Run();
    });
    return written;
}

// Only failures, due time and disabled are written; an unknown id changes nothing.
void SqlitePoolStore::SetSourceStanding(std::int64_t sourceId, const SourceStanding& standing) {
    InTransaction([&] {
        db_->Prepare("UPDATE sources SET failures = ?2, due_at = ?3, disabled = ?4 WHERE id = ?1")
            .Bind(1, sourceId)
            .Bind(2, std::int64_t{standing.failures})
            .Bind(3, standing.dueAtMs)
            .Bind(4, standing.disabled)
            .Run();
    });
}

// Per credited source: all proxies, those in state 1, those past state 0, those first seen at
// least kDayMs ago, and, of those, ones with a success at least kDayMs after first seen. Sources
// with no credited proxies are missing from the result.
std::vector<SourceFigures> SqlitePoolStore::SourceFiguresOf(std::int64_t nowMs) {
    std::vector<SourceFigures> figures;
    try {
        SqliteStatement counts = db_->Prepare(
            "SELECT source_id, count(*), sum(state = 1), sum(state != 0), sum(first_seen <= ?1), "
            "sum(first_seen <= ?1 AND last_success >= first_seen + ?2) FROM proxies "
            "WHERE source_id IS NOT NULL GROUP BY source_id ORDER BY source_id");
        counts.Bind(1, nowMs - kDayMs).Bind(2, kDayMs);
        while (counts.Step()) {
            figures.push_back(SourceFigures{.sourceId = counts.Number(0),
                                            .credited = static_cast<int>(counts.Number(1)),
                                            .liveNow = static_cast<int>(counts.Number(2)),
                                            .judged = static_cast<int>(counts.Number(3)),
                                            .dayOld = static_cast<int>(counts.Number(4)),
                                            .liveAfterDay = static_cast<int>(counts.Number(5)),
                                            .medianLifetimeMs = std::nullopt});
        }
        counts.Reset();
        SqliteStatement lifetimes =
            db_->Prepare("SELECT source_id, last_success - first_seen FROM proxies "
                         "WHERE source_id IS NOT NULL AND last_success IS NOT NULL");
        std::map<std::int64_t, std::vector<std::int64_t>> of;
        while (lifetimes.Step()) {
            // A success recorded before first_seen counts as a lifetime of 0; a source with no
            // successes gets an empty list from the map's operator[].
            of[lifetimes.Number(0)].push_back(std::max<std::int64_t>(0, lifetimes.Number(1)));
        }
        for (SourceFigures& source : figures) {
            source.medianLifetimeMs = MedianLifetime(of[source.sourceId]);
        }
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
    return figures;
}

} // namespace pv::pool
