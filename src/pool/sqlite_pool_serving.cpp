// The pool store's side that serving uses: the keeper's cycles, and what clients saw.
#include "pool/delay_samples.h"
#include "pool/kept_result.h"
#include "pool/sqlite_pool_store.h"
#include "pool/sqlite_rows.h"

#include <sstream>

namespace pv::pool {

using namespace sqlite_rows;

namespace {

// A cycle's states as its column keeps them: "new live dead retired".
std::string StatesText(const std::array<int, 4>& states) {
    // For states {3, 10, 2, 1} this gives "3 10 2 1"; StatesOf reads the same four fields back.
    return std::to_string(states[0]) + " " + std::to_string(states[1]) + " " +
           std::to_string(states[2]) + " " + std::to_string(states[3]);
}

std::optional<std::array<int, 4>> StatesOf(const std::string& text) {
    std::array<int, 4> states{};
    std::istringstream fields(text);
    // Text with fewer than four integers, such as an empty string, gives nullopt; anything after
    // the fourth is ignored.
    if (!(fields >> states[0] >> states[1] >> states[2] >> states[3])) {
        return std::nullopt;
    }
    return states;
}

// The indices follow the SELECT lists in LastCycle and Cycles: started, ended, checked, good,
// states.
CycleFigures CycleOf(const SqliteStatement& row) {
    std::string states;
    row.TextInto(4, states);
    return CycleFigures{
        .startedMs = row.Number(0),
        .endedMs = row.Number(1),
        .checked = static_cast<int>(row.Number(2)),
        .good = static_cast<int>(row.Number(3)),
        .states = StatesOf(states),
    };
}

} // namespace

// data_version fills the high 32 bits and the own-commit count the low ones: with data_version 5
// and 2 own commits the stamp is 5 × 2^32 + 2, so a commit by either side changes the number.
std::int64_t SqlitePoolStore::ChangeStamp() {
    try {
        // Others' commits and this connection's, in one number.
        return (db_->QueryNumber("PRAGMA data_version").value_or(0) << 32) + ownCommits_;
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
}

// Proxies whose last_checked is null never count.
int SqlitePoolStore::CheckedSince(std::int64_t sinceMs) {
    try {
        SqliteStatement count =
            db_->Prepare("SELECT count(*) FROM proxies WHERE last_checked >= ?1");
        count.Bind(1, sinceMs).Step();
        return static_cast<int>(count.Number(0));
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
}

// Absent states leave ?5 unbound, which SQLite stores as NULL; the insert and the pruning below
// run in one transaction, so the table never holds more than kCyclesKept rows once it commits.
void SqlitePoolStore::RecordCycle(const CycleFigures& cycle) {
    InTransaction([&] {
        SqliteStatement insert =
            db_->Prepare("INSERT OR REPLACE INTO cycles(started, ended, checked, good, states) "
                         "VALUES(?1, ?2, ?3, ?4, ?5)");
        insert.Bind(1, cycle.startedMs)
            .Bind(2, cycle.endedMs)
            .Bind(3, std::int64_t{cycle.checked})
            .Bind(4, std::int64_t{cycle.good});
        if (cycle.states) {
            insert.Bind(5, StatesText(*cycle.states));
        }
        insert.Run();
        // Keeps only the kCyclesKept rows with the latest started times.
        db_->Prepare("DELETE FROM cycles WHERE started NOT IN "
                     "(SELECT started FROM cycles ORDER BY started DESC LIMIT ?1)")
            .Bind(1, std::int64_t{kCyclesKept})
            .Run();
    });
}

// Gives nullopt when no cycle has been recorded.
std::optional<CycleFigures> SqlitePoolStore::LastCycle() {
    try {
        SqliteStatement last = db_->Prepare("SELECT started, ended, checked, good, states "
                                            "FROM cycles ORDER BY started DESC LIMIT 1");
        if (!last.Step()) {
            return std::nullopt;
        }
        return CycleOf(last);
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
}

// Cycles starting at or after sinceMs, oldest first.
std::vector<CycleFigures> SqlitePoolStore::Cycles(std::int64_t sinceMs) {
    try {
        SqliteStatement select = db_->Prepare("SELECT started, ended, checked, good, states "
                                              "FROM cycles WHERE started >= ?1 ORDER BY started");
        select.Bind(1, sinceMs);
        std::vector<CycleFigures> cycles;
        while (select.Step()) {
            cycles.push_back(CycleOf(select));
        }
        return cycles;
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
}

// Each entry adds its counters to its proxy's row; an id no longer in the table updates nothing.
// last_used keeps the later of the stored and new times; an absent lastUsedMs binds 0, so a proxy
// with no last_used yet gets 0.
void SqlitePoolStore::AddTraffic(std::span<const UpstreamTraffic> traffic) {
    InTransaction(
        [&] {
            SqliteStatement add = db_->Prepare(
                "UPDATE proxies SET served_requests = served_requests + ?2, "
                "served_failures = served_failures + ?3, bytes_in = bytes_in + ?4, "
                "bytes_out = bytes_out + ?5, last_used = max(coalesce(last_used, ?6), ?6) "
                "WHERE id = ?1");
            for (const UpstreamTraffic& each : traffic) {
                add.Bind(1, each.id)
                    .Bind(2, each.figures.requests)
                    .Bind(3, each.figures.failures)
                    .Bind(4, each.figures.bytesIn)
                    .Bind(5, each.figures.bytesOut)
                    .Bind(6, each.figures.lastUsedMs.value_or(0))
                    .Run();
            }
        },
        Transaction::kQuietWrite);
}

// Only proxies that served at least one request, most requests first, with id breaking ties.
std::vector<TrafficRecord> SqlitePoolStore::TopTraffic(std::size_t limit) {
    try {
        SqliteStatement select = db_->Prepare(
            "SELECT id, host, port, state, served_requests, served_failures, bytes_in, "
            "bytes_out, last_used FROM proxies WHERE served_requests > 0 "
            "ORDER BY served_requests DESC, id LIMIT ?1");
        select.Bind(1, static_cast<std::int64_t>(limit));
        std::vector<TrafficRecord> top;
        std::string host;
        std::string port;
        while (select.Step()) {
            // host and port are reused for every row and copied into the record through
            // HostPortText.
            select.TextInto(1, host);
            select.TextInto(2, port);
            top.push_back(TrafficRecord{
                .id = select.Number(0),
                .hostPort = HostPortText(host, port),
                .state = StandingOf(select.Number(3), 0, 0).state,
                .figures = TrafficFigures{.requests = select.Number(4),
                                          .failures = select.Number(5),
                                          .bytesIn = select.Number(6),
                                          .bytesOut = select.Number(7),
                                          .lastUsedMs = select.OptionalNumber(8)},
            });
        }
        return top;
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
}

// Each result's current standing is read and AfterServed computes the next one inside one
// transaction, so no other write can slip between the read and the update. On success last_reason
// is kept and last_success set to the result's time; on failure the reason replaces last_reason
// and last_success is kept.
void SqlitePoolStore::RecordServed(std::span<const ServedResult> results,
                                   const ScheduleSettings& schedule) {
    InTransaction([&] {
        SqliteStatement read = db_->Prepare(
            "SELECT state, failures, recent, uptime, due_at FROM proxies WHERE id = ?1");
        SqliteStatement update = db_->Prepare(
            "UPDATE proxies SET state = ?2, failures = ?3, recent = ?4, last_checked = ?5, "
            "due_at = ?6, uptime = ?7, "
            "last_reason = CASE WHEN ?8 THEN last_reason ELSE ?9 END, "
            "last_success = CASE WHEN ?8 THEN ?5 ELSE last_success END WHERE id = ?1");
        SqliteStatement sample = db_->Prepare(kAppendSampleSql);
        std::string bytes;
        for (const ServedResult& result : results) {
            read.Bind(1, result.id);
            // A result whose proxy has been removed since it was served is skipped; the reset lets
            // the read be bound again.
            if (!read.Step()) {
                read.Reset();
                continue; // removed since it was served
            }
            const std::optional<KeptStanding> after = AfterServed(
                KeptStanding{
                    .standing = StandingOf(read.Number(0), read.Number(1), read.Number(2)),
                    .uptime = UptimeRings::Decode(read.Bytes(3)),
                    .dueAtMs = read.Number(4),
                },
                result, schedule);
            read.Reset();
            // nullopt from AfterServed means nothing is written for this result, not even a delay
            // sample.
            if (!after) {
                continue;
            }
            update.Bind(1, result.id)
                .Bind(2, static_cast<std::int64_t>(after->standing.state))
                .Bind(3, static_cast<std::int64_t>(after->standing.consecutiveFailures))
                .Bind(4, RecentOf(after->standing))
                .Bind(5, result.atMs)
                .Bind(6, after->dueAtMs)
                .BindBlob(7, after->uptime.Encode())
                .Bind(8, std::int64_t{result.success ? 1 : 0})
                .Bind(9, result.reason)
                .Run();
            // The sample buffer is cleared and reused; samples are keyed by atMs divided by
            // kHourMs, so results within the same kHourMs span share a bucket.
            bytes.clear();
            AppendDelaySample(bytes, result.success, result.delayMs);
            sample.Bind(1, result.atMs / kHourMs).Bind(2, result.id).BindBlob(3, bytes).Run();
        }
    });
}

} // namespace pv::pool
