// What a pool on Redis does beyond what every store does: its URL, the errors of a server
// that is not what the URL says, writers that race, shards, and upkeep run by several keepers.
#include "pool/redis_pool_store.h"
#include "pool/store_kinds.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/loopback_tcp_server.h"

#include <thread>

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

using testing_support::LoopbackHttpServer;
using testing_support::LoopbackTcpServer;
using testing_support::RecordedRequest;
using testing_support::RedisServer;
using testing_support::Reply;

TEST(RedisUrlTest, ReadsHostPortLoginAndDatabase) {
    struct Case {
        std::string url;
        bool valid;
        std::string host;
        int port;
        std::string user;
        std::string password;
        int database;
    };
    const std::vector<Case> cases = {
        {"redis://127.0.0.1:6379", true, "127.0.0.1", 6379, "", "", 0},
        {"redis://localhost:6380/3", true, "localhost", 6380, "", "", 3},
        {"redis://:s3cret@127.0.0.1:1", true, "127.0.0.1", 1, "", "s3cret", 0},
        {"redis://keeper:p%40ss%3Aword@[::1]:7000/2", true, "::1", 7000, "keeper", "p@ss:word", 2},
        {"redis://127.0.0.1", false, "", 0, "", "", 0},
        {"redis://127.0.0.1:0", false, "", 0, "", "", 0},
        {"redis://127.0.0.1:65536", false, "", 0, "", "", 0},
        {"redis://127.0.0.1:6379/x", false, "", 0, "", "", 0},
        {"redis://user@127.0.0.1:6379", false, "", 0, "", "", 0},
        {"redis://u:%zz@127.0.0.1:6379", false, "", 0, "", "", 0},
        {"redis://[::1:6379", false, "", 0, "", "", 0},
        {"http://127.0.0.1:6379", false, "", 0, "", "", 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<RedisAddress> address = ParseRedisUrl(c.url, error);
        ASSERT_EQ(address.has_value(), c.valid) << c.url;
        if (!address) {
            EXPECT_FALSE(error.empty()) << c.url;
            continue;
        }
        EXPECT_EQ(address->host, c.host) << c.url;
        EXPECT_EQ(address->port, c.port) << c.url;
        EXPECT_EQ(address->user, c.user) << c.url;
        EXPECT_EQ(address->password, c.password) << c.url;
        EXPECT_EQ(address->database, c.database) << c.url;
        EXPECT_EQ(address->Text().find(c.password.empty() ? "\x01" : c.password), std::string::npos)
            << "no password in messages";
    }
}

// The message a store that cannot be opened gives; empty when it opens.
std::string OpenError(const std::string& url, StoreAccess access = StoreAccess::kAdd) {
    std::string error;
    const std::optional<RedisAddress> address = ParseRedisUrl(url, error);
    if (!address) {
        return "unreadable URL: " + error;
    }
    try {
        RedisPoolStore store(*address, access,
                             RedisStoreOptions{.shard = {},
                                               .schedule = {},
                                               .timeout = std::chrono::milliseconds(500)});
    } catch (const PoolError& failure) {
        return failure.what();
    }
    return {};
}

TEST(RedisPoolStoreTest, WhatIsNotTheRedisTheUrlSaysIsToldApart) {
    RedisServer locked("s3cret");
    RedisServer open;
    ASSERT_TRUE(locked.Started() && open.Started());
    LoopbackHttpServer web{[](const RecordedRequest&) { return Reply::Page("hello"); }};
    LoopbackTcpServer silent{[&](int fd) { silent.WaitForCloseOrStop(fd, -1); }};
    const int closed = [] {
        LoopbackTcpServer gone([](int) {});
        const int port = gone.Port();
        gone.Stop();
        return port;
    }();
    const std::string base = "redis://127.0.0.1:";
    const std::string at = "@127.0.0.1:" + std::to_string(locked.Port());
    struct Case {
        std::string name;
        std::string url;
        StoreAccess access;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"nothing listens", base + std::to_string(closed), StoreAccess::kAdd,
         "cannot reach Redis at 127.0.0.1:" + std::to_string(closed) + "/0: Connection refused"},
        {"a web server", base + std::to_string(web.Port()), StoreAccess::kAdd,
         "127.0.0.1:" + std::to_string(web.Port()) + "/0 does not answer as Redis does"},
        {"a server that says nothing", base + std::to_string(silent.Port()), StoreAccess::kAdd,
         "127.0.0.1:" + std::to_string(silent.Port()) + "/0 does not answer as Redis does"},
        {"a wrong password", "redis://:wrong" + at, StoreAccess::kAdd, "refused the login"},
        {"a wrong user", "redis://nobody:s3cret" + at, StoreAccess::kAdd, "refused the login"},
        {"no login", base + std::to_string(locked.Port()), StoreAccess::kAdd,
         "asks for a login: give it as redis://USER:PASSWORD@HOST:PORT"},
        {"no such database", open.Url() + "/99999", StoreAccess::kAdd, "has no database 99999"},
        {"no pool to read", open.Url(), StoreAccess::kRead,
         "there is no pool in Redis at 127.0.0.1:" + std::to_string(open.Port()) +
             "/0 (pool add makes one)"},
        {"no pool to keep", open.Url() + "/1", StoreAccess::kKeep, "there is no pool"},
        {"the right password", "redis://:s3cret" + at, StoreAccess::kAdd, ""},
        {"the default user by name", "redis://default:s3cret" + at, StoreAccess::kAdd, ""},
    };
    for (const Case& c : cases) {
        const std::string error = OpenError(c.url, c.access);
        if (c.message.empty()) {
            EXPECT_EQ(error, "") << c.name;
        } else {
            EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
            EXPECT_EQ(error.find("s3cret"), std::string::npos) << c.name << ": " << error;
        }
    }
}

class SharedPoolTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(redis_.Started()); }

    std::unique_ptr<PoolStore> Open(StoreAccess access, PoolShard shard = {}) {
        return OpenPoolStore(redis_.Url(), access,
                             StoreOpenOptions{.shard = shard, .schedule = schedule_});
    }
    // The raw answer of Redis to a command.
    RedisValue Ask(const std::vector<std::string>& command) {
        std::string error;
        RedisLink link(*ParseRedisUrl(redis_.Url(), error), std::chrono::milliseconds(2000));
        return link.Command(command);
    }
    PoolRecord Only(PoolStore& store) {
        ListFilter every;
        every.state.reset();
        const std::vector<PoolRecord> records = store.List(every, kStart);
        EXPECT_EQ(records.size(), 1U);
        return records.empty() ? PoolRecord{} : records.front();
    }

    RedisServer redis_;
    ScheduleSettings schedule_;
};

TEST_F(SharedPoolTest, ResultsOfTwoKeepersAreWeighedTogetherAndNeverLostOrDoubled) {
    const auto first = Open(StoreAccess::kAdd);
    first->Add(ProxiesOf({"127.0.0.1:8080"}), kStart);
    const auto second = Open(StoreAccess::kKeep);
    const ProxyUpdate live = UpdateOf(first->Due(kStart, 1).at(0), kStart, true, 100);
    first->Write(std::span(&live, 1));
    ASSERT_EQ(Only(*first).standing.state, PoolState::kLive);

    // Both read the proxy as live, then each finds it failing: weighed alone, each failure
    // would leave it live; weighed together, two of the last three failed.
    const DueProxy readByFirst = first->Due(kStart + kHour, 1).at(0);
    const DueProxy readBySecond = second->Due(kStart + kHour, 1).at(0);
    const ProxyUpdate a = UpdateOf(readByFirst, kStart + kHour, false);
    const ProxyUpdate b = UpdateOf(readBySecond, kStart + kHour + 1, false);
    ASSERT_EQ(a.standing.state, PoolState::kLive);
    first->Write(std::span(&a, 1));
    second->Write(std::span(&b, 1));
    PoolRecord record = Only(*first);
    EXPECT_EQ(record.standing.state, PoolState::kDead);
    EXPECT_EQ(record.standing.consecutiveFailures, 2);
    EXPECT_EQ(record.uptime.Checks(UptimeRings::kDay, kStart + kHour + 1), 3);

    // A write tried again (its link broke after Redis took it) is not counted twice, nor is a
    // client's result written by two servers.
    second->Write(std::span(&b, 1));
    const ServedResult seen{
        .id = record.id, .atMs = kStart + kHour + 2, .success = true, .delayMs = 5, .reason = ""};
    first->RecordServed(std::span(&seen, 1), schedule_);
    second->RecordServed(std::span(&seen, 1), schedule_);
    record = Only(*second);
    EXPECT_EQ(record.uptime.Checks(UptimeRings::kDay, kStart + kHour + 2), 4);
    EXPECT_EQ(record.lastSuccessMs, kStart + kHour + 2);
    EXPECT_EQ(first->CheckedSince(kStart + kHour + 2), 1);
    const std::array<int, 4> states = first->StateCounts();
    EXPECT_EQ(
        states[static_cast<int>(PoolState::kDead)] + states[static_cast<int>(PoolState::kLive)], 1)
        << "one proxy, counted once";
}

TEST_F(SharedPoolTest, ShardsSplitThePoolWithoutOverlap) {
    const auto adder = Open(StoreAccess::kAdd);
    std::vector<std::string> lines;
    for (int port = 1; port <= 300; ++port) {
        lines.push_back("127.0.0.1:" + std::to_string(port));
    }
    ASSERT_EQ(adder->Add(ProxiesOf(lines), kStart).added, 300);
    std::set<std::string> seen;
    std::size_t total = 0;
    for (int index = 0; index < 3; ++index) {
        const auto keeper = Open(StoreAccess::kKeep, PoolShard{.index = index, .count = 3});
        const std::vector<DueProxy> due = keeper->Due(kStart, 1000);
        EXPECT_GT(due.size(), 50U) << "shard " << index;
        total += due.size();
        for (const DueProxy& proxy : due) {
            seen.insert(proxy.proxy.port);
            EXPECT_EQ(PoolBucket(PoolIdentity(proxy.proxy)) % 3, index);
        }
        EXPECT_EQ(keeper->NextDueMs(), kStart);
        EXPECT_EQ(keeper->Due(kStart, 7).size(), 7U);
    }
    EXPECT_EQ(total, 300U);
    EXPECT_EQ(seen.size(), 300U);
    try {
        OpenPoolStore("/nonexistent/pool.db", StoreAccess::kKeep,
                      StoreOpenOptions{.shard = {.index = 0, .count = 2}, .schedule = {}});
        ADD_FAILURE() << "a pool file has one keeper";
    } catch (const PoolError& error) {
        EXPECT_NE(std::string(error.what()).find("shards share a pool on Redis"),
                  std::string::npos);
    }
}

TEST_F(SharedPoolTest, UpkeepByManyKeepersSumsEachHourOnce) {
    const auto store = Open(StoreAccess::kAdd);
    store->Add(ProxiesOf({"127.0.0.1:1"}), kStart);
    DueProxy proxy = store->Due(kStart, 1).front();
    int n = 0;
    for (std::int64_t at = kStart; at < kStart + 2 * kDay; at += 5 * kMinute, ++n) {
        const ProxyUpdate update = UpdateOf(proxy, at, n % 12 != 11, 100 * (n % 10 + 1));
        store->Write(std::span(&update, 1));
        proxy = store->Due(INT64_MAX - 1, 1).front();
    }
    const std::int64_t now = kStart + 2 * kDay;
    std::vector<std::thread> keepers;
    for (int index = 0; index < 4; ++index) {
        keepers.emplace_back([&, index] {
            Open(StoreAccess::kKeep, PoolShard{.index = index % 2, .count = 2})->Upkeep(now);
        });
    }
    for (std::thread& keeper : keepers) {
        keeper.join();
    }
    long long checks = 0;
    long long successes = 0;
    for (const RedisValue& day : Ask({"SMEMBERS", "pv:daily-days"}).items) {
        const RedisValue sums = Ask({"HGETALL", "pv:daily:" + day.text});
        for (std::size_t i = 0; i + 1 < sums.items.size(); i += 2) {
            (sums.items[i].text.starts_with("c") ? checks : successes) +=
                sums.items[i + 1].AsNumber();
        }
    }
    EXPECT_EQ(checks, 2 * 288 - 23 * 12);
    EXPECT_EQ(successes, (2 * 288 - 23 * 12) * 11 / 12);
    EXPECT_EQ(Ask({"SCARD", "pv:sample-hours"}).number, 23);
    EXPECT_TRUE(Ask({"KEYS", "pv:summing:*"}).items.empty());
    const PoolRecord record = Only(*store);
    EXPECT_EQ(record.delayMedianMs, 500);
    EXPECT_EQ(record.delayP90Ms, 900);

    store->Upkeep(now + 40 * kDay);
    EXPECT_TRUE(Ask({"KEYS", "pv:daily:*"}).items.empty());
    EXPECT_TRUE(Ask({"KEYS", "pv:samples:*"}).items.empty());
    EXPECT_EQ(Only(*store).delayMedianMs, std::nullopt);

    // Removing the proxy leaves nothing of it behind.
    EXPECT_EQ(store->Remove(ProxiesOf({"127.0.0.1:1"})), 1);
    EXPECT_TRUE(Ask({"KEYS", "pv:proxy:*"}).items.empty());
    EXPECT_EQ(Ask({"HLEN", "pv:ids"}).number, 0);
    EXPECT_EQ(Ask({"ZCARD", "pv:last-checked"}).number, 0);
    EXPECT_EQ(store->StateCounts(), (std::array<int, 4>{}));
}

} // namespace
} // namespace pv::pool
