// The pool store's side that serving uses: the keeper's cycles, and what clients saw.
#include "pool/delay_samples.h"
#include "pool/kept_result.h"
#include "pool/sqlite_pool_store.h"
#include "pool/sqlite_rows.h"

namespace pv::pool {

using namespace sqlite_rows;

namespace {

constexpr int kCyclesKept = 100;

} // namespace

std::int64_t SqlitePoolStore::ChangeStamp() {
    try {
        // Others' commits and this connection's, in one number.
        return (db_->QueryNumber("PRAGMA data_version").value_or(0) << 32) + ownCommits_;
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
}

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

void SqlitePoolStore::RecordCycle(const CycleFigures& cycle) {
    InTransaction([&] {
        db_->Prepare("INSERT OR REPLACE INTO cycles(started, ended, checked, good) "
                     "VALUES(?1, ?2, ?3, ?4)")
            .Bind(1, cycle.startedMs)
            .Bind(2, cycle.endedMs)
            .Bind(3, std::int64_t{cycle.checked})
            .Bind(4, std::int64_t{cycle.good})
            .Run();
        db_->Prepare("DELETE FROM cycles WHERE started NOT IN "
                     "(SELECT started FROM cycles ORDER BY started DESC LIMIT ?1)")
            .Bind(1, std::int64_t{kCyclesKept})
            .Run();
    });
}

std::optional<CycleFigures> SqlitePoolStore::LastCycle() {
    try {
        SqliteStatement last = db_->Prepare(
            "SELECT started, ended, checked, good FROM cycles ORDER BY started DESC LIMIT 1");
        if (!last.Step()) {
            return std::nullopt;
        }
        return CycleFigures{
            .startedMs = last.Number(0),
            .endedMs = last.Number(1),
            .checked = static_cast<int>(last.Number(2)),
            .good = static_cast<int>(last.Number(3)),
        };
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
}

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
            bytes.clear();
            AppendDelaySample(bytes, result.success, result.delayMs);
            sample.Bind(1, result.atMs / kHourMs).Bind(2, result.id).BindBlob(3, bytes).Run();
        }
    });
}

} // namespace pv::pool
