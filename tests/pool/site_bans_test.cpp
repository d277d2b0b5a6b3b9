// What every kind of pool store does alike with the bans sites give proxies.
#include "pool/store_kinds.h"

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

constexpr BanSettings kBans{.banForMs = 5 * kMinute, .mostMs = kDay};

struct NextBanCase {
    const char* what;
    int before;
    std::int64_t lastUntilMs;
    std::int64_t atMs;
    BanSettings settings;
    NextBan expected;
};

constexpr NextBanCase kNextBanCases[] = {
    {"a first ban lasts the ban time", 0, 0, kStart, kBans, {kStart + 5 * kMinute, 1}},
    {"the second in a row twice that",
     1,
     kStart,
     kStart + kMinute,
     kBans,
     {kStart + 11 * kMinute, 2}},
    {"the fourth eight times", 3, kStart, kStart, kBans, {kStart + 40 * kMinute, 4}},
    {"never longer than the most", 40, kStart, kStart, kBans, {kStart + kDay, 41}},
    {"a run forgotten a day after it ended starts anew",
     5,
     kStart,
     kStart + kDay + 1,
     kBans,
     {kStart + kDay + 1 + 5 * kMinute, 1}},
    {"a run remembered up to a day after",
     5,
     kStart,
     kStart + kDay,
     kBans,
     {kStart + kDay + 160 * kMinute, 6}},
    {"a most below the ban time wins",
     0,
     0,
     kStart,
     BanSettings{.banForMs = kHour, .mostMs = kMinute},
     {kStart + kMinute, 1}},
};

class NextBanTest : public testing::TestWithParam<NextBanCase> {};

TEST_P(NextBanTest, DoublesEachBanInARowUpToTheMost) {
    const NextBanCase& c = GetParam();
    const NextBan next = NextBanOf(c.before, c.lastUntilMs, c.atMs, c.settings);
    EXPECT_EQ(next.untilMs, c.expected.untilMs) << c.what;
    EXPECT_EQ(next.inARow, c.expected.inARow) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Runs, NextBanTest, testing::ValuesIn(kNextBanCases));

TEST(SiteHostTest, KeepsOneSpellingOfEachHost) {
    EXPECT_EQ(SiteHost("Shop.Example."), "shop.example");
    EXPECT_EQ(SiteHost("[::1]"), "::1");
    EXPECT_EQ(SiteHost("127.0.0.2"), "127.0.0.2");
    EXPECT_EQ(SiteHost("."), "");
}

class SiteBansTest : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        ASSERT_FALSE(maker_.Where().empty()) << "the store's server did not start";
        store_ = maker_.Open(StoreAccess::kAdd);
        store_->Add(ProxiesOf({"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"}), kStart);
        for (const PoolRecord& record : store_->List(EveryState(), kStart)) {
            ids_.push_back(record.id);
        }
        ASSERT_EQ(ids_.size(), 3U);
    }

    static ListFilter EveryState() {
        ListFilter filter;
        filter.state.reset();
        return filter;
    }

    void Ban(std::int64_t id, const std::string& host, std::int64_t at,
             const std::string& reason = "answered 429") {
        const SiteResult result{
            .id = id, .host = host, .atMs = at, .banned = true, .reason = reason};
        store_->RecordSiteResults(std::span(&result, 1), kBans);
    }

    void Answered(std::int64_t id, const std::string& host, std::int64_t at) {
        const SiteResult result{.id = id, .host = host, .atMs = at, .banned = false, .reason = {}};
        store_->RecordSiteResults(std::span(&result, 1), kBans);
    }

    StoreMaker maker_{GetParam()};
    std::unique_ptr<PoolStore> store_;
    std::vector<std::int64_t> ids_;
};

TEST_P(SiteBansTest, ARunOfBansDoublesUntilTheSiteAnswersAgain) {
    Ban(ids_[0], "shop.example", kStart);
    std::vector<SiteBan> bans = store_->SiteBans("shop.example", kStart);
    ASSERT_EQ(bans.size(), 1U);
    EXPECT_EQ(bans[0].id, ids_[0]);
    EXPECT_EQ(bans[0].host, "shop.example");
    EXPECT_EQ(bans[0].sinceMs, kStart);
    EXPECT_EQ(bans[0].untilMs, kStart + 5 * kMinute);
    EXPECT_EQ(bans[0].inARow, 1);
    EXPECT_EQ(bans[0].reason, "answered 429");

    // Banned again once its ban ended: the run goes on, twice as long.
    Ban(ids_[0], "shop.example", kStart + 6 * kMinute, "its answer holds \"captcha\"");
    bans = store_->SiteBans("shop.example", kStart + 6 * kMinute);
    ASSERT_EQ(bans.size(), 1U);
    EXPECT_EQ(bans[0].untilMs, kStart + 16 * kMinute);
    EXPECT_EQ(bans[0].inARow, 2);
    EXPECT_EQ(bans[0].reason, "its answer holds \"captcha\"");

    Answered(ids_[0], "shop.example", kStart + 20 * kMinute);
    EXPECT_TRUE(store_->SiteBans("shop.example", kStart + 20 * kMinute).empty());
    Ban(ids_[0], "shop.example", kStart + 21 * kMinute);
    bans = store_->SiteBans("", kStart + 21 * kMinute);
    ASSERT_EQ(bans.size(), 1U);
    EXPECT_EQ(bans[0].inARow, 1) << "an answer ended the run";
}

TEST_P(SiteBansTest, BansArePerHostAndListedByHostThenProxy) {
    Ban(ids_[2], "b.example", kStart);
    Ban(ids_[1], "b.example", kStart);
    Ban(ids_[0], "a.example", kStart);
    Answered(ids_[2], "a.example", kStart); // no ban there to end

    std::vector<std::pair<std::string, std::int64_t>> listed;
    for (const SiteBan& ban : store_->SiteBans("", kStart)) {
        listed.emplace_back(ban.host, ban.id);
    }
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::int64_t>>{
                          {"a.example", ids_[0]}, {"b.example", ids_[1]}, {"b.example", ids_[2]}}));
    EXPECT_EQ(store_->SiteBans("b.example", kStart).size(), 2U);
    EXPECT_TRUE(store_->SiteBans("c.example", kStart).empty());
}

TEST_P(SiteBansTest, ABanLeavesTheProxysOwnVerdictAlone) {
    const std::vector<PoolRecord> before = store_->List(EveryState(), kStart);
    const std::int64_t stamp = store_->ChangeStamp();
    Ban(ids_[0], "shop.example", kStart);
    EXPECT_NE(store_->ChangeStamp(), stamp) << "servers read the bans again";
    const std::vector<PoolRecord> after = store_->List(EveryState(), kStart);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].standing, before[i].standing);
        EXPECT_EQ(after[i].dueAtMs, before[i].dueAtMs);
        EXPECT_EQ(after[i].lastReason, before[i].lastReason);
    }
    EXPECT_EQ(store_->Due(kStart, 10).size(), 3U);
}

TEST_P(SiteBansTest, AProxyRemovedTakesItsBansWithIt) {
    Ban(ids_[0], "shop.example", kStart);
    Ban(ids_[1], "shop.example", kStart);
    store_->Remove(ProxiesOf({"127.0.0.1:1"}));
    Ban(ids_[0], "other.example", kStart); // a ban seen after the proxy went
    const std::vector<SiteBan> bans = store_->SiteBans("", kStart);
    ASSERT_EQ(bans.size(), 1U);
    EXPECT_EQ(bans[0].id, ids_[1]);
}

TEST_P(SiteBansTest, UpkeepForgetsRunsADayAfterTheirBanEnded) {
    Ban(ids_[0], "old.example", kStart);
    Ban(ids_[1], "new.example", kStart + kDay);
    const std::int64_t later = kStart + 5 * kMinute + kDay + kHour;
    store_->Upkeep(later);
    const std::vector<SiteBan> bans = store_->SiteBans("", kStart);
    ASSERT_EQ(bans.size(), 1U);
    EXPECT_EQ(bans[0].host, "new.example");
    Ban(ids_[0], "old.example", later);
    EXPECT_EQ(store_->SiteBans("old.example", later).at(0).inARow, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SiteBansTest,
                         testing::Values(StoreKind::kSqlite, StoreKind::kRedis), StoreKindName);

} // namespace
} // namespace pv::pool
