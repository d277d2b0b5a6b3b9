/*
 * Reads the pool's proxies table for listing and for the store's figures. ForEachListed builds one
 * SELECT from a ListFilter, binds only the parameters whose conditions it appended, and streams
 * each row through ReadRecord into a single reused PoolRecord handed to a callback. Stats joins
 * StateCounts, a count of due proxies, NextDueMs, the check counts of every decoded uptime ring
 * and StoreBytes, which sizes the database file and its WAL. Each SqliteError from a query is
 * rethrown as PoolError prefixed with the store's path.
 */
#include "pool/sqlite_pool_store.h"
#include "pool/sqlite_rows.h"

#include <algorithm>
#include <sys/stat.h>

// The store's reading side: lists, figures, sizes.
namespace pv::pool {

using namespace sqlite_rows;

namespace {

// The columns a record is read from, in the order ReadRecord takes them.
constexpr std::string_view kRecordColumns =
    "id, protocol, host, port, user, password, line, state, failures, recent, first_seen, "
    "last_checked, last_success, due_at, last_reason, delay_ms, checked_as, exit_address, "
    "anonymity, country, uptime, delay_median, delay_p90, source_id, served_requests, "
    "served_failures, bytes_in, bytes_out, last_used";

// Reads a row into `record`, reusing its texts' storage.
void ReadRecord(const SqliteStatement& row, PoolRecord& record) {
    // Each index is the column's position in kRecordColumns, so a column added to one must go at
    // the same place in the other.
    record.id = row.Number(0);
    record.proxy.protocol = ProtocolOf(row.Number(1));
    row.TextInto(2, record.proxy.host);
    row.TextInto(3, record.proxy.port);
    row.TextInto(4, record.proxy.user);
    row.TextInto(5, record.proxy.password);
    row.TextInto(6, record.proxy.line);
    // The standing is built from three columns together: state, failures and recent.
    record.standing = StandingOf(row.Number(7), row.Number(8), row.Number(9));
    record.firstSeenMs = row.Number(10);
    record.lastCheckedMs = row.OptionalNumber(11);
    record.lastSuccessMs = row.OptionalNumber(12);
    record.dueAtMs = row.Number(13);
    row.TextInto(14, record.lastReason);
    record.delayMs = row.OptionalNumber(15);
    record.checkedAs = ProtocolOf(row.Number(16));
    row.TextInto(17, record.exitAddress);
    record.anonymity = AnonymityOf(row.Number(18));
    row.TextInto(19, record.country);
    record.uptime = UptimeRings::Decode(row.Bytes(20));
    record.delayMedianMs = row.OptionalNumber(21);
    record.delayP90Ms = row.OptionalNumber(22);
    // A null source_id reads as 0.
    record.sourceId = row.OptionalNumber(23).value_or(0);
    record.traffic = TrafficFigures{.requests = row.Number(24),
                                    .failures = row.Number(25),
                                    .bytesIn = row.Number(26),
                                    .bytesOut = row.Number(27),
                                    .lastUsedMs = row.OptionalNumber(28)};
}

} // namespace

// Each condition is appended as " AND ..." after "WHERE 1", so any mix of filters is valid SQL;
// placeholders keep fixed numbers (?6 is always the limit), so binds go by number and the ones
// left out leave gaps that are never bound.
void SqlitePoolStore::ForEachListed(const ListFilter& filter, std::int64_t nowMs,
                                    const std::function<void(const PoolRecord&)>& each) {
    std::string sql = "SELECT " + std::string(kRecordColumns) + " FROM proxies WHERE 1";
    if (filter.state) {
        sql += " AND state = ?1";
    }
    if (filter.protocol) {
        // The one parameter ?2 is used twice, so a proxy matches by the protocol it was listed
        // with or by the one it was checked as.
        sql += " AND (protocol = ?2 OR checked_as = ?2)";
    }
    if (!filter.country.empty()) {
        sql += " AND country = ?3 COLLATE NOCASE";
    }
    // kNotKnown means no anonymity filter; otherwise the enum's numeric values are compared, so
    // their order sets what counts as at least as anonymous.
    if (filter.minAnonymity != judge::Anonymity::kNotKnown) {
        sql += " AND anonymity >= ?4";
    }
    if (filter.maxDelayMs) {
        // A row whose delay_ms is null fails this comparison, so a delay limit also drops proxies
        // never timed.
        sql += " AND delay_ms <= ?5";
    }
    if (filter.sourceId) {
        sql += " AND source_id = ?7";
    }
    if (!filter.profile.empty()) {
        sql += " AND id IN (SELECT proxy_id FROM profile_results WHERE profile = ?8 AND "
               "state = 1)";
    }
    // Rows go by state, then timed before untimed, fastest first, with id breaking ties so the
    // order is the same on every call.
    sql += " ORDER BY state, delay_ms IS NULL, delay_ms, id";
    // With an uptime to reach, the limit counts the proxies that reach it.
    const bool limitHere = filter.limit && !filter.minUptimePercent;
    // Uptime is computed here from the blob, not in SQL, so with a minimum the SQL cannot stop
    // early: for a limit of 10, every row is read and the loop stops after the tenth that passes.
    if (limitHere) {
        sql += " LIMIT ?6";
    }
    try {
        SqliteStatement select = db_->Prepare(sql);
        if (filter.state) {
            select.Bind(1, static_cast<std::int64_t>(*filter.state));
        }
        if (filter.protocol) {
            select.Bind(2, static_cast<std::int64_t>(*filter.protocol));
        }
        if (!filter.country.empty()) {
            select.Bind(3, filter.country);
        }
        if (filter.minAnonymity != judge::Anonymity::kNotKnown) {
            select.Bind(4, static_cast<std::int64_t>(filter.minAnonymity));
        }
        if (filter.maxDelayMs) {
            select.Bind(5, *filter.maxDelayMs);
        }
        if (filter.sourceId) {
            select.Bind(7, *filter.sourceId);
        }
        if (!filter.profile.empty()) {
            select.Bind(8, filter.profile);
        }
        if (limitHere) {
            // The size_t limit is clamped to INT64_MAX so a huge value cannot turn negative in the
            // cast.
            select.Bind(6,
                        static_cast<std::int64_t>(std::min<std::size_t>(*filter.limit, INT64_MAX)));
        }
        std::size_t listed = 0;
        // One record is refilled for every row so TextInto can reuse its strings; the callback
        // gets the same object each time and must copy whatever it keeps.
        PoolRecord record;
        while (select.Step()) {
            ReadRecord(select, record);
            if (filter.minUptimePercent) {
                const std::optional<double> uptime =
                    record.uptime.UptimePercent(UptimeRings::kDay, nowMs);
                // With a minimum asked for, a proxy with no uptime for the day is skipped, as is
                // one below it.
                if (!uptime || *uptime < *filter.minUptimePercent) {
                    continue;
                }
            }
            each(record);
            // Only rows passed to the callback count toward the limit.
            if (filter.limit && ++listed >= *filter.limit) {
                break;
            }
        }
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
}

// proxies[i] is the count of rows in state i, for states 0 to 3; dueNow leaves out state 3, which
// the cycles' states text names retired.
PoolStats SqlitePoolStore::Stats(std::int64_t nowMs) {
    PoolStats stats;
    const std::array<int, 4> counts = StateCounts();
    std::copy(counts.begin(), counts.end(), stats.proxies);
    try {
        SqliteStatement due =
            db_->Prepare("SELECT count(*) FROM proxies WHERE due_at <= ?1 AND state != 3");
        due.Bind(1, nowMs).Step();
        stats.dueNow = static_cast<int>(due.Number(0));
        // The due count is read before the statement is reset and NextDueMs runs its own query.
        due.Reset();
        stats.nextDueMs = NextDueMs();
        SqliteStatement uptimes =
            db_->Prepare("SELECT uptime FROM proxies WHERE uptime IS NOT NULL");
        // Every stored uptime blob is decoded, so this loop's cost grows with the whole pool, not
        // with the proxies that are due.
        while (uptimes.Step()) {
            const UptimeRings rings = UptimeRings::Decode(uptimes.Bytes(0));
            stats.checksLastHour += rings.Checks(UptimeRings::kHour, nowMs);
            stats.checksLastDay += rings.Checks(UptimeRings::kDay, nowMs);
        }
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
    // Sizing the files needs no SQLite call, so it stays outside the try.
    stats.storeBytes = StoreBytes();
    return stats;
}

// States outside 0..3 are ignored, and a state with no rows stays 0.
std::array<int, 4> SqlitePoolStore::StateCounts() {
    std::array<int, 4> counts{};
    try {
        SqliteStatement states = db_->Prepare("SELECT state, count(*) FROM proxies GROUP BY state");
        while (states.Step()) {
            const std::int64_t state = states.Number(0);
            if (state >= 0 && state <= 3) {
                counts[static_cast<std::size_t>(state)] = static_cast<int>(states.Number(1));
            }
        }
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
    return counts;
}

std::int64_t SqlitePoolStore::StoreBytes() {
    std::int64_t bytes = 0;
    // The main file and its "-wal" file are summed; a file stat cannot find, such as an absent
    // WAL, adds 0.
    for (const std::string& file : {path_, path_ + "-wal"}) {
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0) {
            bytes += status.st_size;
        }
    }
    return bytes;
}

} // namespace pv::pool
