// The SQLite store's check profiles: each proxy's standing for each profile.
#include "pool/sqlite_pool_store.h"
#include "pool/sqlite_rows.h"
#include "pool/stored_numbers.h"

#include <algorithm>

namespace pv::pool {

using namespace sqlite_rows;

// max keeps the latest time even if an older nowMs is written later. A name listed twice is just
// updated twice.
void SqlitePoolStore::NoteProfiles(std::span<const std::string> names, std::int64_t nowMs) {
    InTransaction([&] {
        SqliteStatement note = db_->Prepare(
            "INSERT INTO profiles(name, seen_ms) VALUES(?1, ?2) "
            "ON CONFLICT(name) DO UPDATE SET seen_ms = max(seen_ms, excluded.seen_ms)");
        for (const std::string& name : names) {
            note.Bind(1, name).Bind(2, nowMs).Run();
        }
    });
}

// Proxies are due only when their own state is 1. The LEFT JOIN keeps proxies with no result for
// this profile, and those sort first, since `r.proxy_id IS NOT NULL` is 0 for them. After them
// come the earliest due results, then the lowest ids.
std::vector<ProfileDue> SqlitePoolStore::DueForProfile(const std::string& profile,
                                                       std::int64_t nowMs, std::size_t limit) {
    std::vector<ProfileDue> due;
    InTransaction(
        [&] {
            SqliteStatement select =
                db_->Prepare("SELECT p.id, p.protocol, p.host, p.port, p.user, p.password, p.line, "
                             "p.checked_as, r.state, r.failures, r.recent, r.uptime "
                             "FROM proxies p LEFT JOIN profile_results r "
                             "ON r.profile = ?1 AND r.proxy_id = p.id "
                             "WHERE p.state = 1 AND (r.proxy_id IS NULL OR r.due_at <= ?2) "
                             "ORDER BY r.proxy_id IS NOT NULL, r.due_at, p.id LIMIT ?3");
            select.Bind(1, profile)
                .Bind(2, nowMs)
                .Bind(3, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
            while (select.Step()) {
                ProfileDue proxy;
                proxy.id = select.Number(0);
                proxy.proxy.protocol = ProtocolOf(select.Number(1));
                // TextInto reuses each string's storage rather than building a new one.
                select.TextInto(2, proxy.proxy.host);
                select.TextInto(3, proxy.proxy.port);
                select.TextInto(4, proxy.proxy.user);
                select.TextInto(5, proxy.proxy.password);
                select.TextInto(6, proxy.proxy.line);
                proxy.checkedAs = ProtocolOf(select.Number(7));
                // A NULL state means the proxy has no row for this profile, so its standing and
                // uptime stay default.
                if (!select.IsNull(8)) {
                    proxy.standing =
                        StandingOf(select.Number(8), select.Number(9), select.Number(10));
                    proxy.uptime = UptimeRings::Decode(select.Bytes(11));
                }
                due.push_back(std::move(proxy));
            }
        },
        Transaction::kRead);
    return due;
}

void SqlitePoolStore::WriteProfileResults(const std::string& profile,
                                          std::span<const ProfileUpdate> updates) {
    if (updates.empty()) {
        return;
    }
    // One upsert per update. The `WHERE EXISTS` makes the INSERT select no row for an id missing
    // from proxies, so results for a removed proxy are dropped. On conflict, coalesce keeps the
    // stored last_success and delay_ms when the new values are NULL.
    InTransaction([&] {
        // What a failure leaves: the last success and its delay.
        SqliteStatement write = db_->Prepare(
            "INSERT INTO profile_results(profile, proxy_id, state, failures, recent, "
            "last_checked, last_success, due_at, last_reason, delay_ms, uptime) "
            "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11 "
            "WHERE EXISTS (SELECT 1 FROM proxies WHERE id = ?2) "
            "ON CONFLICT(profile, proxy_id) DO UPDATE SET state = excluded.state, "
            "failures = excluded.failures, recent = excluded.recent, "
            "last_checked = excluded.last_checked, "
            "last_success = coalesce(excluded.last_success, last_success), "
            "due_at = excluded.due_at, last_reason = excluded.last_reason, "
            "delay_ms = coalesce(excluded.delay_ms, delay_ms), uptime = excluded.uptime");
        for (const ProfileUpdate& update : updates) {
            write.Bind(1, profile)
                .Bind(2, update.id)
                .Bind(3, static_cast<std::int64_t>(update.standing.state))
                .Bind(4, static_cast<std::int64_t>(update.standing.consecutiveFailures))
                .Bind(5, RecentOf(update.standing))
                .Bind(6, update.checkedAtMs)
                .Bind(8, update.dueAtMs)
                .Bind(9, update.reason)
                .BindBlob(11, update.uptime.Encode());
            // A success makes its check time the last success and records its delay. A failure
            // binds NULL to both so the stored values survive. Run clears bindings after each
            // update, so nothing carries over between updates.
            if (update.success) {
                write.Bind(7, update.checkedAtMs).Bind(10, update.delayMs);
            } else {
                write.BindNull(7).BindNull(10);
            }
            write.Run();
        }
    });
}

// Profiles are read in name order with every state count starting at zero. Per-state counts are
// then matched to them by name. Counts for a profile not in profiles, or for a state outside 0 to
// 3, are skipped.
std::vector<ProfileCounts> SqlitePoolStore::ProfileCountsOf() {
    std::vector<ProfileCounts> counts;
    InTransaction(
        [&] {
            SqliteStatement profiles =
                db_->Prepare("SELECT name, seen_ms FROM profiles ORDER BY name");
            while (profiles.Step()) {
                counts.push_back(ProfileCounts{
                    .profile = profiles.Text(0), .seenMs = profiles.Number(1), .states = {}});
            }
            SqliteStatement states = db_->Prepare(
                "SELECT profile, state, count(*) FROM profile_results GROUP BY profile, state");
            while (states.Step()) {
                const std::string name = states.Text(0);
                // A linear search per group: the work grows with profiles times groups.
                const auto of = std::find_if(
                    counts.begin(), counts.end(),
                    [&name](const ProfileCounts& profile) { return profile.profile == name; });
                const std::int64_t state = states.Number(1);
                if (of != counts.end() && state >= 0 && state < 4) {
                    of->states[static_cast<std::size_t>(state)] =
                        static_cast<int>(states.Number(2));
                }
            }
        },
        Transaction::kRead);
    return counts;
}

} // namespace pv::pool
