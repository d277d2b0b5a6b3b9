#include "pool/pool_schema.h"

#include "pool/pool_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pv::pool {

namespace {

constexpr std::string_view kMigrations[] = {
    // 1: the proxies, their verdict and their last result.
    R"(
CREATE TABLE proxies(
    id INTEGER PRIMARY KEY,
    protocol INTEGER NOT NULL, host TEXT NOT NULL, port TEXT NOT NULL,
    user TEXT NOT NULL, password TEXT NOT NULL, line TEXT NOT NULL,
    state INTEGER NOT NULL DEFAULT 0, failures INTEGER NOT NULL DEFAULT 0,
    recent INTEGER NOT NULL DEFAULT 0,
    first_seen INTEGER NOT NULL, last_checked INTEGER, last_success INTEGER,
    due_at INTEGER NOT NULL, last_reason TEXT NOT NULL DEFAULT '', delay_ms INTEGER,
    UNIQUE(protocol, host, port, user, password));
CREATE INDEX proxies_by_due ON proxies(due_at);
)",
    // 2: history: what a success learned, uptime, raw results of the day, daily sums.
    R"(
ALTER TABLE proxies ADD COLUMN checked_as INTEGER NOT NULL DEFAULT 0;
ALTER TABLE proxies ADD COLUMN exit_address TEXT NOT NULL DEFAULT '';
ALTER TABLE proxies ADD COLUMN anonymity INTEGER NOT NULL DEFAULT 0;
ALTER TABLE proxies ADD COLUMN country TEXT NOT NULL DEFAULT '';
ALTER TABLE proxies ADD COLUMN uptime BLOB;
ALTER TABLE proxies ADD COLUMN delay_median INTEGER;
ALTER TABLE proxies ADD COLUMN delay_p90 INTEGER;
CREATE TABLE samples(
    hour INTEGER NOT NULL, proxy_id INTEGER NOT NULL, data BLOB NOT NULL,
    PRIMARY KEY(hour, proxy_id)) WITHOUT ROWID;
CREATE TABLE daily(
    day INTEGER NOT NULL, proxy_id INTEGER NOT NULL,
    checks INTEGER NOT NULL, successes INTEGER NOT NULL,
    PRIMARY KEY(day, proxy_id)) WITHOUT ROWID;
)",
    // 3: the keeper's last cycles, for the servers' figures.
    R"(
CREATE TABLE cycles(
    started INTEGER PRIMARY KEY, ended INTEGER NOT NULL,
    checked INTEGER NOT NULL, good INTEGER NOT NULL);
)",
    // 4: the sources the pool is fed from, the ids of the proxies in each one's last list
    // (ascending, as varint deltas), and which source found a proxy first.
    R"(
CREATE TABLE sources(
    id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, location TEXT NOT NULL,
    every_ms INTEGER NOT NULL, protocol INTEGER NOT NULL, via TEXT NOT NULL,
    format TEXT NOT NULL, min_yield_bp INTEGER, added INTEGER NOT NULL,
    failures INTEGER NOT NULL DEFAULT 0, due_at INTEGER NOT NULL,
    disabled TEXT NOT NULL DEFAULT '', listed INTEGER NOT NULL DEFAULT 0, listing BLOB,
    etag TEXT NOT NULL DEFAULT '', last_modified TEXT NOT NULL DEFAULT '',
    fetched_at INTEGER, outcome INTEGER, why TEXT NOT NULL DEFAULT '', bytes INTEGER,
    took_ms INTEGER, http_status INTEGER, cut INTEGER, found INTEGER, new INTEGER);
ALTER TABLE proxies ADD COLUMN source_id INTEGER;
)",
    // 5: what sites did to proxies: a pair's run of bans, until a site answers it again.
    R"(
CREATE TABLE site_bans(
    host TEXT NOT NULL, proxy_id INTEGER NOT NULL, since_ms INTEGER NOT NULL,
    until_ms INTEGER NOT NULL, in_a_row INTEGER NOT NULL, reason TEXT NOT NULL,
    PRIMARY KEY(host, proxy_id)) WITHOUT ROWID;
CREATE INDEX site_bans_by_proxy ON site_bans(proxy_id);
)",
    // 6: check profiles: when a keeper last checked for each, and each proxy's standing,
    // last results and uptime for each.
    R"(
CREATE TABLE profiles(name TEXT PRIMARY KEY, seen_ms INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE profile_results(
    profile TEXT NOT NULL, proxy_id INTEGER NOT NULL, state INTEGER NOT NULL,
    failures INTEGER NOT NULL, recent INTEGER NOT NULL, last_checked INTEGER NOT NULL,
    last_success INTEGER, due_at INTEGER NOT NULL, last_reason TEXT NOT NULL,
    delay_ms INTEGER, uptime BLOB,
    PRIMARY KEY(profile, proxy_id)) WITHOUT ROWID;
CREATE INDEX profile_results_by_proxy ON profile_results(proxy_id);
)",
    // 7: what gateways carried through each proxy, the busiest found by an index of those
    // that carried any; and the pool's states as each cycle ended, for a week's chart.
    R"(
ALTER TABLE proxies ADD COLUMN served_requests INTEGER NOT NULL DEFAULT 0;
ALTER TABLE proxies ADD COLUMN served_failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE proxies ADD COLUMN bytes_in INTEGER NOT NULL DEFAULT 0;
ALTER TABLE proxies ADD COLUMN bytes_out INTEGER NOT NULL DEFAULT 0;
ALTER TABLE proxies ADD COLUMN last_used INTEGER;
CREATE INDEX proxies_by_served ON proxies(served_requests) WHERE served_requests > 0;
ALTER TABLE cycles ADD COLUMN states TEXT;
)",
};
static_assert(std::size(kMigrations) == kLatestPoolVersion);

enum class FileKind { kMissing, kEmpty, kFile, kOther };

// What is at `path`, told without opening it: closing any descriptor of a file drops every
// lock this process holds on it, so a second connection to a pool in the same process (a
// server beside the keeper) would silently lose its connection's locks. What a file holds is
// left to SQLite, which refuses one that is no database before it writes a byte.
FileKind KindOfFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return FileKind::kMissing;
        }
        throw PoolError("cannot open " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return FileKind::kOther;
    }
    return status.st_size == 0 ? FileKind::kEmpty : FileKind::kFile;
}

// Makes a new, empty file that only its owner may read: it will hold logins.
void CreatePrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
        throw PoolError("cannot make " + path + ": " + std::strerror(errno));
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

std::string Damaged(const std::string& path, const std::string& detail) {
    return path + " is damaged (" + detail +
           "); it is left as it is: restore a copy, or save what can be read with sqlite3's "
           ".recover into a new file";
}

void Migrate(SqliteDatabase& db, int to) {
    db.Exec("BEGIN IMMEDIATE");
    try {
        // Another process may have brought it up to date while this one waited.
        const int now = static_cast<int>(db.QueryNumber("PRAGMA user_version").value_or(0));
        for (int version = now + 1; version <= to; ++version) {
            db.Exec(PoolMigration(version));
        }
        if (now == 0) {
            db.Exec("PRAGMA application_id = " + std::to_string(kPoolApplicationId));
        }
        if (now < to) {
            db.Exec("PRAGMA user_version = " + std::to_string(to));
        }
        db.Exec("COMMIT");
    } catch (...) {
        db.Exec("ROLLBACK");
        throw;
    }
}

} // namespace

std::string_view PoolMigration(int version) {
    return kMigrations[version - 1];
}

std::unique_ptr<SqliteDatabase> OpenPoolFile(const std::string& path,
                                             const PoolFileOptions& options) {
    FileKind kind = KindOfFile(path);
    if (kind == FileKind::kMissing) {
        if (!options.create) {
            throw PoolError("there is no pool at " + path + " (pool add makes one)");
        }
        CreatePrivateFile(path);
        kind = FileKind::kEmpty;
    }
    if (kind == FileKind::kOther) {
        throw PoolError(path + " is not a pool (not an SQLite file); it is left as it is");
    }
    std::unique_ptr<SqliteDatabase> db;
    try {
        db = std::make_unique<SqliteDatabase>(path, false, false, 10000);
        const std::int64_t application = db->QueryNumber("PRAGMA application_id").value_or(0);
        const int version = static_cast<int>(db->QueryNumber("PRAGMA user_version").value_or(0));
        const std::int64_t tables =
            db->QueryNumber("SELECT count(*) FROM sqlite_schema").value_or(0);
        if (application != kPoolApplicationId && (application != 0 || tables != 0)) {
            throw PoolError(path +
                            " is not a pool (an SQLite file of another program); it is left as "
                            "it is");
        }
        if (version > kLatestPoolVersion) {
            throw PoolError(path + " is a pool of a newer version (" + std::to_string(version) +
                            ") than this program reads (" + std::to_string(kLatestPoolVersion) +
                            ")");
        }
        if (options.checkDamage && tables != 0) {
            SqliteStatement check = db->Prepare("PRAGMA quick_check");
            check.Step();
            if (const std::string verdict = check.Text(0); verdict != "ok") {
                throw PoolError(Damaged(path, verdict));
            }
        }
        db->Exec("PRAGMA journal_mode = WAL");
        // A commit reaches the write-ahead log before it returns: a killed process loses
        // nothing committed; only a power cut may cost the last commits.
        db->Exec("PRAGMA synchronous = NORMAL");
        if (version < options.version) {
            Migrate(*db, options.version);
        }
    } catch (const SqliteError& error) {
        if (error.Code() == SQLITE_NOTADB) {
            throw PoolError(path + " is not a pool (not an SQLite file); it is left as it is");
        }
        if (error.Code() == SQLITE_CORRUPT) {
            throw PoolError(Damaged(path, error.what()));
        }
        throw PoolError(path + ": " + error.what());
    }
    return db;
}

} // namespace pv::pool
