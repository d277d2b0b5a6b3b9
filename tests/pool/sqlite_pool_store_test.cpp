#include "pool/pool_schema.h"
#include "pool/sqlite_pool_store.h"
#include "pool/store_kinds.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

using testing_support::TempDir;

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
