// What every kind of pool store does alike: adding, what falls due, lists, results.
#include "pool/store_kinds.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

class PoolStoreTest : public testing::TestWithParam<StoreKind> {
protected:
    std::unique_ptr<PoolStore> Open(StoreAccess access) {
        EXPECT_FALSE(maker_.Where().empty()) << "the store's server did not start";
        return maker_.Open(access);
    }

    StoreMaker maker_{GetParam()};
};

TEST_P(PoolStoreTest, AddsEachProxyOnceAndRevivesRetiredOnes) {
    const std::unique_ptr<PoolStore> opened = Open(StoreAccess::kAdd);
    PoolStore& store = *opened;
    if (GetParam() == StoreKind::kSqlite) {
        struct stat status {};
        ASSERT_EQ(::stat(maker_.Where().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600U) << "the pool holds logins";
    }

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

TEST_P(PoolStoreTest, NewProxiesComeFirstThenTheLongestDue) {
    const std::unique_ptr<PoolStore> opened = Open(StoreAccess::kAdd);
    PoolStore& store = *opened;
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

TEST_P(PoolStoreTest, ListsByStateProtocolCountryLevelDelayAndUptime) {
    const std::unique_ptr<PoolStore> opened = Open(StoreAccess::kAdd);
    PoolStore& store = *opened;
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

INSTANTIATE_TEST_SUITE_P(Kinds, PoolStoreTest,
                         testing::Values(StoreKind::kSqlite, StoreKind::kRedis), StoreKindName);

} // namespace
} // namespace pv::pool
