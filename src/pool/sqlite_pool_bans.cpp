// The SQLite store's bans: what sites did to the proxies that carried requests to them.
#include "pool/sqlite_pool_store.h"

namespace pv::pool {

// All results share one transaction and apply in the order given, so two bans of one pair in a
// call count as two in a row. An answered request deletes the pair's row, ending both the ban and
// its run.
void SqlitePoolStore::RecordSiteResults(std::span<const SiteResult> results,
                                        const BanSettings& settings) {
    if (results.empty()) {
        return;
    }
    InTransaction([&] {
        SqliteStatement known = db_->Prepare("SELECT 1 FROM proxies WHERE id = ?1");
        SqliteStatement run = db_->Prepare(
            "SELECT in_a_row, until_ms FROM site_bans WHERE host = ?1 AND proxy_id = ?2");
        SqliteStatement ban = db_->Prepare(
            "INSERT OR REPLACE INTO site_bans(host, proxy_id, since_ms, until_ms, in_a_row, "
            "reason) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        SqliteStatement end =
            db_->Prepare("DELETE FROM site_bans WHERE host = ?1 AND proxy_id = ?2");
        for (const SiteResult& result : results) {
            if (!result.banned) {
                // The row is deleted whether or not the proxy still exists. A pair with no row is
                // left as it was.
                end.Bind(1, result.host).Bind(2, result.id).Run();
                continue;
            }
            // Reset after each Step frees the statement for the next result's binding. Bans for
            // ids no longer in proxies are skipped.
            const bool there = known.Bind(1, result.id).Step();
            known.Reset();
            if (!there) {
                continue;
            }
            int before = 0;
            std::int64_t lastUntil = 0;
            // With no row for the pair, `before` stays 0, and NextBanOf starts a new run at 1.
            if (run.Bind(1, result.host).Bind(2, result.id).Step()) {
                before = static_cast<int>(run.Number(0));
                lastUntil = run.Number(1);
            }
            run.Reset();
            const NextBan next = NextBanOf(before, lastUntil, result.atMs, settings);
            ban.Bind(1, result.host)
                .Bind(2, result.id)
                .Bind(3, result.atMs)
                .Bind(4, next.untilMs)
                .Bind(5, std::int64_t{next.inARow})
                .Bind(6, result.reason)
                .Run();
        }
    });
}

// Returns rows whose ban ended no more than kBanRunKeptMs ago: bans still in force, plus those
// whose run is remembered. Example: with now at hour 100, rows ending at hour 76 or later are
// returned.
std::vector<SiteBan> SqlitePoolStore::SiteBans(const std::string& host, std::int64_t nowMs) {
    std::vector<SiteBan> bans;
    InTransaction(
        [&] {
            SqliteStatement select = db_->Prepare(
                "SELECT host, proxy_id, since_ms, until_ms, in_a_row, reason FROM site_bans "
                "WHERE until_ms >= ?1 AND (?2 = '' OR host = ?2) ORDER BY host, proxy_id");
            // Binding an empty host makes `?2 = ''` true, so every host is listed.
            select.Bind(1, nowMs - kBanRunKeptMs).Bind(2, host);
            while (select.Step()) {
                bans.push_back(SiteBan{.id = select.Number(1),
                                       .host = select.Text(0),
                                       .sinceMs = select.Number(2),
                                       .untilMs = select.Number(3),
                                       .inARow = static_cast<int>(select.Number(4)),
                                       .reason = select.Text(5)});
            }
        },
        Transaction::kRead);
    return bans;
}

} // namespace pv::pool
