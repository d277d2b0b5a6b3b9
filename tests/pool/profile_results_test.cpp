// What every kind of pool store keeps alike of the checks for check profiles: which live
// proxies are due for a profile, their standing for it, and what lists and counts show.
#include "pool/store_kinds.h"

#include <map>

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

class ProfileResultsTest : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        ASSERT_FALSE(maker_.Where().empty()) << "the store's server did not start";
        store_ = maker_.Open(StoreAccess::kAdd);
        // Ports 1 to 3 live by the main check, port 4 dead.
        store_->Add(ProxiesOf({"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3", "127.0.0.1:4"}),
                    kStart);
        std::vector<ProxyUpdate> updates;
        for (const DueProxy& due : store_->Due(kStart, 10)) {
            updates.push_back(UpdateOf(due, kStart, due.proxy.port != "4", 100));
            ids_[due.proxy.port] = due.id;
        }
        store_->Write(updates);
        const std::vector<std::string> names = {"shop", "news"};
        store_->NoteProfiles(names, kStart);
    }

    // A check of `due` for `profile` at `at`, its next one an hour on.
    ProfileUpdate Checked(const ProfileDue& due, std::int64_t at, bool success) {
        ProfileUpdate update;
        update.id = due.id;
        update.checkedAtMs = at;
        update.success = success;
        update.delayMs = success ? 250 : 0;
        update.reason = success ? "" : "its page holds \"captcha\"";
        update.standing = AfterResult(due.standing, success, ScheduleSettings{});
        update.uptime = due.uptime;
        update.uptime.Record(at, success);
        update.dueAtMs = at + kHour;
        return update;
    }

    std::vector<std::string> PortsOf(const std::vector<ProfileDue>& due) {
        std::vector<std::string> ports;
        for (const ProfileDue& proxy : due) {
            ports.push_back(proxy.proxy.port);
        }
        return ports;
    }

    std::vector<std::string> LiveFor(const std::string& profile) {
        ListFilter filter;
        filter.profile = profile;
        std::vector<std::string> ports;
        for (const PoolRecord& record : store_->List(filter, kStart)) {
            ports.push_back(record.proxy.port);
        }
        return ports;
    }

    StoreMaker maker_{GetParam()};
    std::unique_ptr<PoolStore> store_;
    std::map<std::string, std::int64_t> ids_;
};

TEST_P(ProfileResultsTest, LiveProxiesFallDueForEachProfileOnItsOwnSchedule) {
    std::vector<ProfileDue> due = store_->DueForProfile("shop", kStart, 10);
    EXPECT_EQ(PortsOf(due), (std::vector<std::string>{"1", "2", "3"})) << "live by the main check";
    for (const ProfileDue& proxy : due) {
        EXPECT_EQ(proxy.standing.state, PoolState::kNew) << "never checked for it";
    }
    EXPECT_EQ(store_->DueForProfile("shop", kStart, 2).size(), 2U);

    // 1 passes, 2 shows a captcha; 3 is not checked yet.
    const std::vector<ProfileUpdate> first = {Checked(due[0], kStart, true),
                                              Checked(due[1], kStart, false)};
    store_->WriteProfileResults("shop", first);
    EXPECT_EQ(PortsOf(store_->DueForProfile("shop", kStart + kMinute, 10)),
              (std::vector<std::string>{"3"}));
    EXPECT_EQ(store_->DueForProfile("news", kStart + kMinute, 10).size(), 3U)
        << "each profile on its own";

    // An hour on, the new one first, then the others with what they stood at.
    due = store_->DueForProfile("shop", kStart + kHour, 10);
    ASSERT_EQ(PortsOf(due), (std::vector<std::string>{"3", "1", "2"}));
    EXPECT_EQ(due[1].standing.state, PoolState::kLive);
    EXPECT_EQ(due[2].standing.state, PoolState::kDead);
    EXPECT_EQ(due[1].uptime.UptimePercent(UptimeRings::kDay, kStart + kHour), 100.0);
    EXPECT_EQ(due[1].id, ids_.at("1"));
}

TEST_P(ProfileResultsTest, ListsAndCountsShowEachProfileWithoutTouchingTheMainVerdict) {
    const std::vector<PoolRecord> before = store_->List(ListFilter{}, kStart);
    const std::vector<ProfileDue> due = store_->DueForProfile("shop", kStart, 10);
    const std::vector<ProfileUpdate> results = {Checked(due[0], kStart, true),
                                                Checked(due[1], kStart, false),
                                                Checked(due[2], kStart, true)};
    store_->WriteProfileResults("shop", results);

    EXPECT_EQ(LiveFor("shop"), (std::vector<std::string>{"1", "3"}));
    EXPECT_TRUE(LiveFor("news").empty());
    const std::vector<ProfileCounts> counts = store_->ProfileCountsOf();
    ASSERT_EQ(counts.size(), 2U);
    EXPECT_EQ(counts[0], (ProfileCounts{.profile = "news", .seenMs = kStart, .states = {}}));
    EXPECT_EQ(counts[1].profile, "shop");
    EXPECT_EQ(counts[1].states, (std::array<int, 4>{0, 2, 1, 0}));

    const std::vector<PoolRecord> after = store_->List(ListFilter{}, kStart);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].standing, before[i].standing);
        EXPECT_EQ(after[i].dueAtMs, before[i].dueAtMs);
    }
}

TEST_P(ProfileResultsTest, AProxyRemovedTakesItsResultsAndALateResultOfItIsDropped) {
    const std::vector<ProfileDue> due = store_->DueForProfile("shop", kStart, 10);
    const std::vector<ProfileUpdate> results = {Checked(due[0], kStart, true)};
    store_->WriteProfileResults("shop", results);
    store_->Remove(ProxiesOf({"127.0.0.1:1", "127.0.0.1:2"}));
    const std::vector<ProfileUpdate> late = {Checked(due[1], kStart, true)};
    store_->WriteProfileResults("shop", late);
    EXPECT_EQ(store_->ProfileCountsOf().at(1).states, (std::array<int, 4>{}));
    EXPECT_EQ(PortsOf(store_->DueForProfile("shop", kStart, 10)), (std::vector<std::string>{"3"}));
}

TEST_P(ProfileResultsTest, UpkeepDropsAProfileNotSeenForThirtyDays) {
    const std::vector<ProfileDue> due = store_->DueForProfile("shop", kStart, 10);
    const std::vector<ProfileUpdate> results = {Checked(due[0], kStart, true)};
    store_->WriteProfileResults("shop", results);
    store_->WriteProfileResults("news", results);
    const std::vector<std::string> stillChecked = {"news"};
    store_->NoteProfiles(stillChecked, kStart + 29 * kDay);
    store_->Upkeep(kStart + 30 * kDay + kHour);
    const std::vector<ProfileCounts> counts = store_->ProfileCountsOf();
    ASSERT_EQ(counts.size(), 1U);
    EXPECT_EQ(counts[0].profile, "news");
    EXPECT_EQ(counts[0].states[1], 1);
    // Seen again, it starts anew.
    const std::vector<std::string> back = {"shop"};
    store_->NoteProfiles(back, kStart + 31 * kDay);
    EXPECT_EQ(store_->DueForProfile("shop", kStart + 31 * kDay, 10).at(0).standing.state,
              PoolState::kNew);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProfileResultsTest,
                         testing::Values(StoreKind::kSqlite, StoreKind::kRedis), StoreKindName);

} // namespace
} // namespace pv::pool
