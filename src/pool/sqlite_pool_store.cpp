/*
 * Keeps a proxy pool in one SQLite file: the constructor opens it and, for a keeper, takes the
 * keeper lock and enlarges the page cache. Writes go through InTransaction, which rolls back on
 * any exception and rethrows SQLite's errors as PoolErrors naming the file; Due and NextDueMs
 * catch those errors themselves. Add inserts new proxies or revives retired ones (state 3), Due
 * and NextDueMs choose what to check, and Write stores each verdict and appends a raw sample under
 * its hour. Upkeep folds samples older than the last 24 hours into daily sums, prunes old rows and
 * recomputes each proxy's delay percentiles.
 */
#include "pool/sqlite_pool_store.h"

#include "pool/delay_samples.h"
#include "pool/sqlite_rows.h"

#include <map>
#include <sqlite3.h>
#include <unordered_map>

namespace pv::pool {

using namespace sqlite_rows;

SqlitePoolStore::SqlitePoolStore(const std::string& path, Access access, int version)
    : path_(path) {
    // Only an adding access may create the file, and a read-only access skips the damage check.
    db_ = OpenPoolFile(path, PoolFileOptions{
                                 .create = access == Access::kAdd,
                                 .checkDamage = access != Access::kRead,
                                 .version = version,
                             });
    if (access == Access::kKeep) {
        keeper_ = std::make_unique<KeeperLock>(path);
        // A keeper touches every record each cycle, tens of MiB for 100,000 proxies, which
        // SQLite's default cache of 2 MiB would read back from the system on every pass. A
        // one-off list reads each page once and is faster without.
        db_->Exec("PRAGMA cache_size = -65536");
    }
    // Lost answers from this watch on the path.
    watch_ = std::make_unique<PoolFileWatch>(path);
}

std::optional<std::string> SqlitePoolStore::Lost() {
    return watch_->Lost();
}

void SqlitePoolStore::InTransaction(const std::function<void()>& work, Transaction kind) {
    try {
        // Plain BEGIN takes no lock until the first statement needs one. BEGIN IMMEDIATE, used for
        // kWrite and kQuietWrite alike, takes the write lock before work runs, so a busy file
        // fails here and not halfway through the work.
        db_->Exec(kind == Transaction::kRead ? "BEGIN" : "BEGIN IMMEDIATE");
        try {
            work();
            db_->Exec("COMMIT");
            // Only kWrite counts, so a kQuietWrite commit leaves ownCommits_, and with it the
            // change stamp, as it was.
            ownCommits_ += kind == Transaction::kWrite ? 1 : 0;
        } catch (...) {
            // This is the raw call with its result ignored, so a failed rollback cannot throw in
            // place of the exception rethrown below.
            sqlite3_exec(db_->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const SqliteError& error) {
        // Errors from BEGIN, COMMIT and the work itself all end here; exceptions of other types
        // pass through unchanged.
        throw PoolError(path_ + ": " + error.what());
    }
}

AddReport SqlitePoolStore::Add(std::span<const PoolProxy> proxies, std::int64_t nowMs) {
    AddReport report;
    // Each proxy is inserted first, and Changes() tells a new row from an existing one. An
    // existing row is revived only when retired. Example: a new proxy, a retired one and a live
    // one give added 1, revived 1, alreadyThere 1; a second copy of the new proxy in the same
    // batch counts as alreadyThere.
    InTransaction([&] {
        // OR IGNORE: no statement can end half done, so none keeps a statement journal.
        SqliteStatement insert = db_->Prepare(
            "INSERT OR IGNORE INTO proxies(protocol, host, port, user, password, line, "
            "first_seen, due_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
        SqliteStatement revive = db_->Prepare(
            "UPDATE proxies SET state = 0, failures = 0, recent = 0, due_at = ?6 "
            "WHERE protocol = ?1 AND host = ?2 AND port = ?3 AND user = ?4 AND password = ?5 "
            "AND state = 3");
        for (const PoolProxy& proxy : proxies) {
            BindIdentity(insert, proxy);
            // ?7 fills both first_seen and due_at, so a new proxy is due at once.
            insert.Bind(6, proxy.line).Bind(7, nowMs).Run();
            if (db_->Changes() > 0) {
                ++report.added;
                continue;
            }
            BindIdentity(revive, proxy);
            // A revived proxy restarts with no failures or recent results and is due now.
            revive.Bind(6, nowMs).Run();
            ++(db_->Changes() > 0 ? report.revived : report.alreadyThere);
        }
    });
    return report;
}

int SqlitePoolStore::Remove(std::span<const PoolProxy> proxies) {
    int removed = 0;
    InTransaction([&] {
        // The identity columns form a unique index, so one Step finds the only match. Proxies not
        // in the pool add no id.
        SqliteStatement find = db_->Prepare("SELECT id FROM proxies WHERE protocol = ?1 AND "
                                            "host = ?2 AND port = ?3 AND user = ?4 AND "
                                            "password = ?5");
        std::vector<std::int64_t> ids;
        for (const PoolProxy& proxy : proxies) {
            BindIdentity(find, proxy);
            if (find.Step()) {
                ids.push_back(find.Number(0));
            }
            // Reset lets the next proxy's identity be bound to the same statement.
            find.Reset();
        }
        removed = RemoveIds(ids);
    });
    return removed;
}

// Runs inside the caller's transaction and deletes every row keyed by each id, from proxies and
// the tables that refer to it.
int SqlitePoolStore::RemoveIds(const std::vector<std::int64_t>& ids) {
    SqliteStatement remove = db_->Prepare("DELETE FROM proxies WHERE id = ?1");
    SqliteStatement removeDaily = db_->Prepare("DELETE FROM daily WHERE proxy_id = ?1");
    SqliteStatement removeBans = db_->Prepare("DELETE FROM site_bans WHERE proxy_id = ?1");
    SqliteStatement removeProfiles =
        db_->Prepare("DELETE FROM profile_results WHERE proxy_id = ?1");
    int removed = 0;
    for (const std::int64_t id : ids) {
        remove.Bind(1, id).Run();
        // Only deletes from proxies are counted, so an id listed twice or already gone adds 0.
        removed += db_->Changes();
        removeDaily.Bind(1, id).Run();
        removeBans.Bind(1, id).Run();
        removeProfiles.Bind(1, id).Run();
    }
    // A day's raw results are keyed by hour first: removed in one pass.
    if (!ids.empty()) {
        // A TEMP table belongs to this connection and outlives the call, so it is emptied before
        // each use.
        db_->Exec("CREATE TEMP TABLE IF NOT EXISTS removed(id INTEGER PRIMARY KEY)");
        db_->Exec("DELETE FROM removed");
        // OR IGNORE lets a repeated id through without breaking the primary key.
        SqliteStatement note = db_->Prepare("INSERT OR IGNORE INTO removed VALUES(?1)");
        for (const std::int64_t id : ids) {
            note.Bind(1, id).Run();
        }
        db_->Exec("DELETE FROM samples WHERE proxy_id IN (SELECT id FROM removed)");
    }
    return removed;
}

std::vector<DueProxy> SqlitePoolStore::Due(std::int64_t nowMs, std::size_t limit) {
    std::vector<DueProxy> due;
    try {
        // This runs outside any explicit transaction. state != 0 is 0 for state-0 proxies, so they
        // come first, then by due time, with id keeping the order fixed. Retired proxies are never
        // due.
        SqliteStatement select = db_->Prepare(
            "SELECT id, protocol, host, port, user, password, line, state, failures, recent, "
            "uptime FROM proxies WHERE due_at <= ?1 AND state != 3 "
            "ORDER BY state != 0, due_at, id LIMIT ?2");
        // limit is clamped to INT64_MAX because a size_t can exceed a SQLite integer; SIZE_MAX
        // thus means no limit.
        select.Bind(1, nowMs).Bind(2, static_cast<std::int64_t>(std::min<std::size_t>(
                                          limit, static_cast<std::size_t>(INT64_MAX))));
        while (select.Step()) {
            due.push_back(DueProxy{
                .id = select.Number(0),
                .proxy =
                    PoolProxy{
                        .protocol = ProtocolOf(select.Number(1)),
                        .host = select.Text(2),
                        .port = select.Text(3),
                        .user = select.Text(4),
                        .password = select.Text(5),
                        .line = select.Text(6),
                    },
                .standing = StandingOf(select.Number(7), select.Number(8), select.Number(9)),
                .uptime = UptimeRings::Decode(select.Bytes(10)),
            });
        }
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
    return due;
}

std::optional<std::int64_t> SqlitePoolStore::NextDueMs() {
    try {
        // min() over no rows, an empty or all-retired pool, is SQL NULL.
        return db_->QueryNumber("SELECT min(due_at) FROM proxies WHERE state != 3");
    } catch (const SqliteError& error) {
        throw PoolError(path_ + ": " + error.what());
    }
}

void SqlitePoolStore::Write(std::span<const ProxyUpdate> updates) {
    InTransaction([&] {
        // ?9 is the success flag. On a failed check the last success, delay, exit address and
        // anonymity keep their earlier values. checked_as changes only when nonzero and country
        // only when non-empty, even on success.
        SqliteStatement update = db_->Prepare(
            "UPDATE proxies SET state = ?2, failures = ?3, recent = ?4, last_checked = ?5, "
            "due_at = ?6, last_reason = ?7, uptime = ?8, "
            "last_success = CASE WHEN ?9 THEN ?5 ELSE last_success END, "
            "delay_ms = CASE WHEN ?9 THEN ?10 ELSE delay_ms END, "
            "checked_as = CASE WHEN ?9 AND ?11 != 0 THEN ?11 ELSE checked_as END, "
            "exit_address = CASE WHEN ?9 THEN ?12 ELSE exit_address END, "
            "anonymity = CASE WHEN ?9 THEN ?13 ELSE anonymity END, "
            "country = CASE WHEN ?9 AND ?14 != '' THEN ?14 ELSE country END "
            "WHERE id = ?1");
        SqliteStatement sample = db_->Prepare(kAppendSampleSql);
        std::string bytes;
        for (const ProxyUpdate& result : updates) {
            update.Bind(1, result.id)
                .Bind(2, static_cast<std::int64_t>(result.standing.state))
                .Bind(3, static_cast<std::int64_t>(result.standing.consecutiveFailures))
                .Bind(4, RecentOf(result.standing))
                .Bind(5, result.checkedAtMs)
                .Bind(6, result.dueAtMs)
                .Bind(7, result.reason)
                .BindBlob(8, result.uptime.Encode())
                .Bind(9, std::int64_t{result.success ? 1 : 0})
                .Bind(10, result.delayMs)
                .Bind(11, static_cast<std::int64_t>(result.checkedAs))
                .Bind(12, result.exitAddress)
                .Bind(13, static_cast<std::int64_t>(result.anonymity))
                .Bind(14, result.country)
                .Run();
            // Skipping the sample here keeps a removed proxy from getting rows back in samples.
            if (db_->Changes() == 0) {
                continue; // removed while it was checked
            }
            // One buffer is reused for every update's encoded sample.
            bytes.clear();
            AppendDelaySample(bytes, result.success, result.delayMs);
            // The hour key is the check time in whole hours: checkedAtMs 7,200,000 is hour 2.
            // kAppendSampleSql appends to a blob the hour already has.
            sample.Bind(1, result.checkedAtMs / kHourMs)
                .Bind(2, result.id)
                .BindBlob(3, bytes)
                .Run();
        }
    });
}

void SqlitePoolStore::Upkeep(std::int64_t nowMs) {
    InTransaction([&] {
        // The raw results of hours that left the day: summed per proxy and day.
        const std::int64_t firstKeptHour = nowMs / kHourMs - 23;
        // Grouping by (day, proxy) in memory gives one upsert per daily row, however many hours
        // feed it.
        std::map<std::pair<std::int64_t, std::int64_t>, std::pair<int, int>> sums;
        SqliteStatement old = db_->Prepare("SELECT hour, proxy_id, data FROM samples "
                                           "WHERE hour < ?1");
        old.Bind(1, firstKeptHour);
        while (old.Step()) {
            auto& [checks, successes] = sums[{old.Number(0) * kHourMs / kDayMs, old.Number(1)}];
            for (const DelaySample& sample : ReadDelaySamples(old.Text(2))) {
                ++checks;
                successes += sample.success ? 1 : 0;
            }
        }
        // Finishes the read before the same table is deleted from below.
        old.Reset();
        SqliteStatement add = db_->Prepare(
            "INSERT INTO daily(day, proxy_id, checks, successes) VALUES(?1, ?2, ?3, ?4) "
            "ON CONFLICT(day, proxy_id) DO UPDATE SET checks = checks + excluded.checks, "
            "successes = successes + excluded.successes");
        // The upsert adds to a day that already has sums, as happens when a day's hours are folded
        // over several Upkeep runs.
        for (const auto& [key, counts] : sums) {
            add.Bind(1, key.first)
                .Bind(2, key.second)
                .Bind(3, std::int64_t{counts.first})
                .Bind(4, std::int64_t{counts.second})
                .Run();
        }
        // The same bound deletes exactly the rows just summed, in the same transaction, so none is
        // counted twice.
        db_->Prepare("DELETE FROM samples WHERE hour < ?1").Bind(1, firstKeptHour).Run();
        db_->Prepare("DELETE FROM daily WHERE day < ?1")
            .Bind(1, nowMs / kDayMs - kDaysOfSums)
            .Run();

        // Every median is cleared first, so a proxy with no successful result left in the kept
        // hours ends with NULL; RefreshDelays sets only the others.
        db_->Exec("UPDATE proxies SET delay_median = NULL, delay_p90 = NULL "
                  "WHERE delay_median IS NOT NULL");
        // Both bounds are inclusive: the 24 kept hours, up to the current one.
        RefreshDelays(firstKeptHour, nowMs / kHourMs);
        db_->Prepare("DELETE FROM site_bans WHERE until_ms < ?1")
            .Bind(1, nowMs - kBanRunKeptMs)
            .Run();
        // This must run before profiles are pruned, since the subquery finds the stale names
        // there.
        db_->Prepare("DELETE FROM profile_results WHERE profile IN "
                     "(SELECT name FROM profiles WHERE seen_ms < ?1)")
            .Bind(1, nowMs - kProfileKeptMs)
            .Run();
        db_->Prepare("DELETE FROM profiles WHERE seen_ms < ?1")
            .Bind(1, nowMs - kProfileKeptMs)
            .Run();
    });
}

// Runs inside Upkeep's transaction.
void SqlitePoolStore::RefreshDelays(std::int64_t firstHour, std::int64_t lastHour) {
    // Proxies a slice of ids at a time, each hour's results of a slice found through the
    // key (hour, proxy): the delays in memory are a slice's, however large the pool.
    constexpr std::int64_t kIdsPerSlice = 20000;
    // An empty table gives 0, and the loop below does not run.
    const std::int64_t lastId = db_->QueryNumber("SELECT max(id) FROM proxies").value_or(0);
    SqliteStatement hourOfSlice = db_->Prepare(
        "SELECT proxy_id, data FROM samples WHERE hour = ?1 AND proxy_id BETWEEN ?2 AND ?3");
    SqliteStatement set =
        db_->Prepare("UPDATE proxies SET delay_median = ?2, delay_p90 = ?3 WHERE id = ?1");
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> delays;
    // Slices cover ids 1 to 20,000, 20,001 to 40,000 and so on. Gaps left by removed ids only make
    // a slice smaller.
    for (std::int64_t first = 1; first <= lastId; first += kIdsPerSlice) {
        delays.clear();
        for (std::int64_t hour = firstHour; hour <= lastHour; ++hour) {
            // One lookup per hour per slice lets the (hour, proxy_id) key do the work.
            hourOfSlice.Bind(1, hour).Bind(2, first).Bind(3, first + kIdsPerSlice - 1);
            while (hourOfSlice.Step()) {
                // A proxy gets an entry even if its samples hold only failures, leaving its list
                // empty.
                std::vector<std::int64_t>& of = delays[hourOfSlice.Number(0)];
                for (const DelaySample& sample : ReadDelaySamples(hourOfSlice.Bytes(1))) {
                    if (sample.success) {
                        of.push_back(sample.delayMs);
                    }
                }
            }
            hourOfSlice.Reset();
        }
        for (auto& [id, of] : delays) {
            const std::optional<std::int64_t> median = DelayPercentile(of, 50);
            const std::optional<std::int64_t> p90 = DelayPercentile(of, 90);
            // A proxy without both percentiles keeps the NULL Upkeep gave it.
            if (median && p90) {
                set.Bind(1, id).Bind(2, *median).Bind(3, *p90).Run();
            }
        }
    }
}

} // namespace pv::pool
