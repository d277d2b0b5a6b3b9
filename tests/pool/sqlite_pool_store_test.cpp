#include "pool/pool_schema.h"
#include "pool/sqlite_pool_store.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

using testing_support::TempDir;

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kStart = 20000 * kDay;

std::vector<PoolProxy> ProxiesOf(const std::vector<std::string>& lines) {
    std::vector<PoolProxy> proxies;
    for (const std::string& line : lines) {
        if (std::optional<PoolProxy> proxy = PoolProxyOfLine(line)) {
            proxies.push_back(*proxy);
        }
    }
    return proxies;
}

// The update a keeper writes for one check of `due`.
ProxyUpdate UpdateOf(const DueProxy& due, std::int64_t at, bool success, std::int64_t delay = 0) {
    const ScheduleSettings settings;
    ProxyUpdate update;
    update.id = due.id;
    update.checkedAtMs = at;
    update.success = success;
    update.delayMs = delay;
    update.reason = success ? "" : "refused";
    update.standing = AfterResult(due.standing, success, settings);
    update.dueAtMs = NextDueMs(update.standing, at, settings);
    update.uptime = due.uptime;
    update.uptime.Record(at, success);
    if (success) {
        update.country = "DE";
        update.anonymity = judge::Anonymity::kElite;
    }
    return update;
}

std::vector<std::string> HostsOf(const std::vector<PoolRecord>& records) {
    std::vector<std::string> hosts;
    for (const PoolRecord& record : records) {
        hosts.push_back(record.proxy.host + ":" + record.proxy.port);
    }
    return hosts;
}

TEST(SqlitePoolStoreTest, AddsEachProxyOnceAndRevivesRetiredOnes) {
    TempDir dir;
    const std::string path = dir.File("pool.db");
    SqlitePoolStore store(path, SqlitePoolStore::Access::kAdd);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U) << "the pool holds logins";

    const AddReport first =
        store.Add(ProxiesOf({"127.0.0.1:8080", "127.0.0.1:8080", "socks5://127.0.0.1:8080",
                             "u:p@127.0.0.1:8080", "u:q@127.0.0.1:8080"}),
                  kStart);
    EXPECT_EQ(first.added, 4) << "protocol and login make a proxy another one";
    EXPECT_EQ(first.alreadyThere, 1);
    const AddReport again = store.Add(ProxiesOf({"127.0.0.1:8080", "127.0.0.1:8081"}), kStart);
    EXPECT_EQ(again.added, 1);
    EXPECT_EQ(again.alreadyThere, 1);

    // Retire one, then add it again: it is checked anew.
    std::vector<DueProxy> due = store.Due(kStart, 100);
    ASSERT_EQ(due.size(), 5U);
    ProxyUpdate retired = UpdateOf(due[0], kStart, false);
    retired.standing.state = PoolState::kRetired;
    retired.dueAtMs = kNeverDue;
    store.Write(std::span(&retired, 1));
    EXPECT_EQ(store.Due(kStart, 100).size(), 4U);
    const AddReport revived = store.Add(std::span(&due[0].proxy, 1), kStart + kHour);
    EXPECT_EQ(revived.revived, 1);
    EXPECT_EQ(store.Due(kStart + kHour, 100).size(), 5U);
    EXPECT_EQ(store.Stats(kStart + kHour).proxies[static_cast<int>(PoolState::kNew)], 5);

    EXPECT_EQ(store.Remove(ProxiesOf({"u:p@127.0.0.1:8080", "127.0.0.9:1"})), 1);
    EXPECT_EQ(store.Due(kStart + kHour, 100).size(), 4U);
}

TEST(SqlitePoolStoreTest, LinesThatGiveNoCheckableProxyAreNotProxies) {
    for (const std::string line :
         {"", "no port", "127.0.0.1:", "alice:PW@127.0.0.1:123456", "127.0.0.1:80/path"}) {
        EXPECT_EQ(PoolProxyOfLine(line), std::nullopt) << line;
    }
    const std::optional<PoolProxy> login = PoolProxyOfLine("127.0.0.1:8080:alice:secret");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->user, "alice");
    EXPECT_EQ(login->password, "secret");
    EXPECT_EQ(login->line, "127.0.0.1:8080:alice:secret");
}

TEST(SqlitePoolStoreTest, NewProxiesComeFirstThenTheLongestDue) {
    TempDir dir;
    SqlitePoolStore store(dir.File("pool.db"), SqlitePoolStore::Access::kAdd);
    store.Add(ProxiesOf({"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"}), kStart);
    std::vector<DueProxy> due = store.Due(kStart, 10);
    ASSERT_EQ(due.size(), 3U);
    std::vector<ProxyUpdate> updates = {UpdateOf(due[0], kStart, true, 100),
                                        UpdateOf(due[1], kStart + 1, false)};
    store.Write(updates);
    store.Add(ProxiesOf({"127.0.0.1:4"}), kStart + kHour);

    due = store.Due(kStart + kHour, 10);
    ASSERT_EQ(due.size(), 4U);
    EXPECT_EQ(due[0].proxy.port, "3");
    EXPECT_EQ(due[1].proxy.port, "4");
    EXPECT_EQ(due[2].proxy.port, "1") << "the one that fell due first";
    EXPECT_EQ(due[2].standing.state, PoolState::kLive);
    EXPECT_EQ(due[3].proxy.port, "2");
    EXPECT_EQ(due[3].standing.state, PoolState::kDead);
    EXPECT_EQ(store.Due(kStart + 1, 10).size(), 1U) << "nothing checked is due at once";
    EXPECT_EQ(store.Due(kStart + kHour, 1).size(), 1U);
    EXPECT_EQ(store.NextDueMs(), kStart);
}

TEST(SqlitePoolStoreTest, ListsByStateProtocolCountryLevelDelayAndUptime) {
    TempDir dir;
    SqlitePoolStore store(dir.File("pool.db"), SqlitePoolStore::Access::kAdd);
    store.Add(ProxiesOf({"127.0.0.1:1", "socks5://127.0.0.1:2", "127.0.0.1:3", "127.0.0.1:4"}),
              kStart);
    std::vector<DueProxy> due = store.Due(kStart, 10);
    std::vector<ProxyUpdate> updates = {
        UpdateOf(due[0], kStart, true, 900), UpdateOf(due[1], kStart, true, 200),
        UpdateOf(due[2], kStart, true, 300), UpdateOf(due[3], kStart, false)};
    updates[2].country = "FR";
    updates[2].anonymity = judge::Anonymity::kTransparent;
    store.Write(updates);
    // Port 3 then fails twice: dead, with a third of its checks good.
    for (int i = 1; i <= 2; ++i) {
        DueProxy three = due[2];
        three.standing = updates[2].standing;
        three.uptime = updates[2].uptime;
        updates[2] = UpdateOf(three, kStart + i * 5 * kMinute, false);
        store.Write(std::span(&updates[2], 1));
    }

    const std::int64_t now = kStart + kHour;
    struct Case {
        std::string name;
        ListFilter filter;
        std::vector<std::string> hosts;
    };
    ListFilter all;
    all.state.reset();
    ListFilter socks;
    socks.protocol = proxylist::ProxyProtocol::kSocks5;
    ListFilter france;
    france.state.reset();
    france.country = "fr";
    ListFilter elite;
    elite.minAnonymity = judge::Anonymity::kAnonymous;
    ListFilter fast;
    fast.maxDelayMs = 500;
    ListFilter reliable;
    reliable.state.reset();
    reliable.minUptimePercent = 50;
    ListFilter first;
    first.limit = 1;
    ListFilter dead;
    dead.state = PoolState::kDead;
    const std::vector<Case> cases = {
        {"live, fastest first", {}, {"127.0.0.1:2", "127.0.0.1:1"}},
        {"every state", all, {"127.0.0.1:2", "127.0.0.1:1", "127.0.0.1:3", "127.0.0.1:4"}},
        {"socks5", socks, {"127.0.0.1:2"}},
        {"country, any case", france, {"127.0.0.1:3"}},
        {"anonymous or better", elite, {"127.0.0.1:2", "127.0.0.1:1"}},
        {"delay", fast, {"127.0.0.1:2"}},
        {"uptime", reliable, {"127.0.0.1:2", "127.0.0.1:1"}},
        {"limit", first, {"127.0.0.1:2"}},
        {"dead", dead, {"127.0.0.1:3", "127.0.0.1:4"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostsOf(store.List(c.filter, now)), c.hosts) << c.name;
    }
    const std::vector<PoolRecord> three = store.List(france, now);
    ASSERT_EQ(three.size(), 1U);
    EXPECT_EQ(three[0].standing.consecutiveFailures, 2);
    EXPECT_EQ(three[0].lastReason, "refused");
    EXPECT_EQ(three[0].delayMs, 300) << "the last success's delay stays";
    EXPECT_EQ(three[0].lastSuccessMs, kStart);
    EXPECT_EQ(three[0].lastCheckedMs, kStart + 10 * kMinute);
    EXPECT_NEAR(*three[0].uptime.UptimePercent(UptimeRings::kHour, now - 1), 100.0 / 3, 0.01);
}

TEST(SqlitePoolStoreTest, RawResultsLastADayThenBecomeDailySums) {
    TempDir dir;
    const std::string path = dir.File("pool.db");
    SqlitePoolStore store(path, SqlitePoolStore::Access::kAdd);
    store.Add(ProxiesOf({"127.0.0.1:1"}), kStart);
    DueProxy proxy = store.Due(kStart, 1).front();
    // Two days of checks every five minutes, with delays 100..1000 over and over.
    int n = 0;
    for (std::int64_t at = kStart; at < kStart + 2 * kDay; at += 5 * kMinute, ++n) {
        const ProxyUpdate update = UpdateOf(proxy, at, n % 12 != 11, 100 * (n % 10 + 1));
        store.Write(std::span(&update, 1));
        proxy.standing = update.standing;
        proxy.uptime = update.uptime;
    }
    const std::int64_t now = kStart + 2 * kDay;
    store.Upkeep(now);

    SqliteDatabase db(path, true, false, 1000);
    EXPECT_EQ(db.QueryNumber("SELECT count(*) FROM samples"), 23) << "the hours of the last day";
    EXPECT_EQ(db.QueryNumber("SELECT sum(checks) FROM daily"), 2 * 288 - 23 * 12);
    EXPECT_EQ(db.QueryNumber("SELECT sum(successes) FROM daily"), (2 * 288 - 23 * 12) * 11 / 12);
    ListFilter all;
    all.state.reset();
    const PoolRecord record = store.List(all, now).front();
    EXPECT_EQ(record.delayMedianMs, 500);
    EXPECT_EQ(record.delayP90Ms, 900);

    // A month on, the sums are gone too.
    store.Upkeep(now + 40 * kDay);
    EXPECT_EQ(db.QueryNumber("SELECT count(*) FROM daily"), 0);
    EXPECT_EQ(db.QueryNumber("SELECT count(*) FROM samples"), 0);
    EXPECT_EQ(store.List(all, now).front().delayMedianMs, std::nullopt);
}

TEST(SqlitePoolStoreTest, FilesThatAreNotPoolsAreRefusedAndLeftAsTheyAre) {
    TempDir dir;
    const auto write = [&dir](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.File(name), std::ios::binary) << bytes;
        return dir.File(name);
    };
    const std::string text = write("list.txt", "127.0.0.1:8080\n");
    // Another program's database.
    const std::string other = dir.File("other.db");
    {
        SqliteDatabase db(other, false, true, 1000);
        db.Exec("CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('mine')");
    }
    // A pool of a version this program does not know.
    const std::string newer = dir.File("newer.db");
    { SqlitePoolStore made(newer, SqlitePoolStore::Access::kAdd); }
    {
        SqliteDatabase db(newer, false, false, 1000);
        db.Exec("PRAGMA user_version = 99");
    }
    struct Case {
        std::string path;
        std::string says;
    };
    const std::vector<Case> cases = {
        {text, "not a pool (not an SQLite file)"},
        {other, "not a pool (an SQLite file of another program)"},
        {newer, "newer version (99)"},
        {dir.File("missing.db"), "there is no pool at"},
    };
    for (const Case& c : cases) {
        for (const auto access : {SqlitePoolStore::Access::kRead, SqlitePoolStore::Access::kKeep,
                                  SqlitePoolStore::Access::kAdd}) {
            if (c.path == dir.File("missing.db") && access == SqlitePoolStore::Access::kAdd) {
                continue; // adding makes a pool
            }
            const auto before = std::filesystem::exists(c.path) ? std::filesystem::file_size(c.path)
                                                                : std::uintmax_t{0};
            try {
                SqlitePoolStore store(c.path, access);
                ADD_FAILURE() << c.path << " was opened";
            } catch (const PoolError& error) {
                EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
                    << error.what();
            }
            if (std::filesystem::exists(c.path)) {
                EXPECT_EQ(std::filesystem::file_size(c.path), before) << c.path;
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.db")));
    SqliteDatabase db(other, true, false, 1000);
    EXPECT_EQ(db.QueryNumber("SELECT count(*) FROM notes"), 1);
}

TEST(SqlitePoolStoreTest, ADamagedPoolIsRefusedWithoutBeingWritten) {
    TempDir dir;
    const std::string path = dir.File("pool.db");
    {
        SqlitePoolStore store(path, SqlitePoolStore::Access::kAdd);
        std::vector<std::string> lines;
        for (int port = 1; port <= 3000; ++port) {
            lines.push_back("127.0.0.1:" + std::to_string(port));
        }
        store.Add(ProxiesOf(lines), kStart);
    }
    {
        SqliteDatabase db(path, false, false, 1000);
        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // Scribble over a page in the middle of the file.
    const auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 16384U);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        file << std::string(4096, '\x5a');
    }
    const auto damaged = std::filesystem::file_size(path);
    for (const auto access : {SqlitePoolStore::Access::kAdd, SqlitePoolStore::Access::kKeep}) {
        try {
            SqlitePoolStore store(path, access);
            ADD_FAILURE() << "a damaged pool was opened";
        } catch (const PoolError& error) {
            EXPECT_NE(std::string(error.what()).find("is damaged"), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(std::filesystem::file_size(path), damaged);
}

TEST(SqlitePoolStoreTest, APoolOfTheFirstVersionIsBroughtUpToDate) {
    TempDir dir;
    const std::string path = dir.File("pool.db");
    {
        SqlitePoolStore first(path, SqlitePoolStore::Access::kAdd, 1);
        first.Add(ProxiesOf({"127.0.0.1:1", "u:p@127.0.0.1:2"}), kStart);
    }
    {
        SqliteDatabase db(path, true, false, 1000);
        EXPECT_EQ(db.QueryNumber("PRAGMA user_version"), 1);
        EXPECT_EQ(db.QueryNumber("SELECT count(*) FROM sqlite_schema WHERE name = 'samples'"), 0);
    }
    SqlitePoolStore store(path, SqlitePoolStore::Access::kKeep);
    std::vector<DueProxy> due = store.Due(kStart, 10);
    ASSERT_EQ(due.size(), 2U);
    EXPECT_EQ(due[1].proxy.password, "p");
    const ProxyUpdate update = UpdateOf(due[0], kStart, true, 250);
    store.Write(std::span(&update, 1));
    ListFilter all;
    all.state.reset();
    EXPECT_EQ(store.List(all, kStart).size(), 2U);
    SqliteDatabase db(path, true, false, 1000);
    EXPECT_EQ(db.QueryNumber("PRAGMA user_version"), kLatestPoolVersion);
    EXPECT_EQ(db.QueryNumber("SELECT count(*) FROM samples"), 1);
}

TEST(SqlitePoolStoreTest, OneKeeperAtATimeWhileOthersReadAndAdd) {
    TempDir dir;
    const std::string path = dir.File("pool.db");
    SqlitePoolStore{path, SqlitePoolStore::Access::kAdd}.Add(ProxiesOf({"127.0.0.1:1"}), kStart);
    {
        SqlitePoolStore keeper(path, SqlitePoolStore::Access::kKeep);
        try {
            SqlitePoolStore second(path, SqlitePoolStore::Access::kKeep);
            ADD_FAILURE() << "a second keeper was let in";
        } catch (const PoolError& error) {
            EXPECT_NE(std::string(error.what()).find("another keep"), std::string::npos);
        }
        SqlitePoolStore reader(path, SqlitePoolStore::Access::kRead);
        SqlitePoolStore adder(path, SqlitePoolStore::Access::kAdd);

        // The keeper is in the middle of a batch: readers see the pool as it was.
        SqliteDatabase writer(path, false, false, 1000);
        writer.Exec("BEGIN IMMEDIATE; UPDATE proxies SET state = 1");
        ListFilter all;
        all.state.reset();
        const std::vector<PoolRecord> during = reader.List(all, kStart);
        ASSERT_EQ(during.size(), 1U);
        EXPECT_EQ(during[0].standing.state, PoolState::kNew);
        writer.Exec("COMMIT");
        EXPECT_EQ(reader.List(all, kStart)[0].standing.state, PoolState::kLive);
        EXPECT_EQ(adder.Add(ProxiesOf({"127.0.0.1:2"}), kStart).added, 1);
        EXPECT_EQ(keeper.Due(kStart, 10).size(), 2U) << "the keeper sees what was added";
    }
    // The first keeper has gone: another may start.
    EXPECT_NO_THROW(SqlitePoolStore(path, SqlitePoolStore::Access::kKeep));
}

} // namespace
} // namespace pv::pool
