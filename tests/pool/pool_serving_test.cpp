#include "pool/store_kinds.h"

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

// A pool of one proxy, of each kind of store.
class ServedResultsTest : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        ASSERT_FALSE(maker_.Where().empty()) << "the store's server did not start";
        store_ =
            maker_.Open(StoreAccess::kAdd, StoreOpenOptions{.shard = {}, .schedule = schedule_});
        store_->Add(std::vector{*PoolProxyOfLine("127.0.0.1:8080")}, kStart);
    }

    void Check(bool success, std::int64_t at) {
        const DueProxy due = store_->Due(INT64_MAX - 1, 1).at(0);
        ProxyUpdate update;
        update.id = due.id;
        update.revision = due.revision;
        update.checkedAtMs = at;
        update.success = success;
        update.standing = AfterResult(due.standing, success, schedule_);
        update.dueAtMs = NextDueMs(update.standing, at, schedule_);
        update.uptime = due.uptime;
        update.uptime.Record(at, success);
        store_->Write(std::vector{update});
    }

    void Serve(bool success, std::int64_t at) {
        store_->RecordServed(
            std::vector{ServedResult{
                .id = Record().id, .atMs = at, .success = success, .delayMs = 5, .reason = ""}},
            schedule_);
    }

    PoolRecord Record() {
        ListFilter every;
        every.state.reset();
        return store_->List(every, kStart).at(0);
    }

    ScheduleSettings schedule_{.intervalMs = 5 * kMinute, .retireAfter = 3};
    StoreMaker maker_{GetParam()};
    std::unique_ptr<PoolStore> store_;
};

TEST_P(ServedResultsTest, AFailureSeenByAClientMakesTheProxyDueAndCountsTowardItsVerdict) {
    Check(true, kStart);
    ASSERT_EQ(Record().standing.state, PoolState::kLive);
    ASSERT_EQ(Record().dueAtMs, kStart + 5 * kMinute);

    Serve(false, kStart + kMinute);
    EXPECT_EQ(Record().standing.state, PoolState::kLive) << "one failure of three flips nothing";
    EXPECT_EQ(Record().dueAtMs, kStart + kMinute) << "checked again at once";
    EXPECT_EQ(Record().lastCheckedMs, kStart + kMinute);

    Serve(false, kStart + 2 * kMinute);
    EXPECT_EQ(Record().standing.state, PoolState::kDead);
    EXPECT_EQ(Record().uptime.Checks(UptimeRings::kHour, kStart + 2 * kMinute), 3);

    // Three failures in a row retire it; what a client sees of it then no longer counts.
    Serve(false, kStart + 3 * kMinute);
    EXPECT_EQ(Record().standing.state, PoolState::kRetired);
    EXPECT_EQ(Record().dueAtMs, kNeverDue);
    Serve(true, kStart + 4 * kMinute);
    EXPECT_EQ(Record().standing.state, PoolState::kRetired);
}

TEST_P(ServedResultsTest, ASuccessKeepsTheScheduleAndAResultForAProxyGoneIsDropped) {
    Check(true, kStart);
    Serve(true, kStart + kMinute);
    EXPECT_EQ(Record().dueAtMs, kStart + 5 * kMinute);
    EXPECT_EQ(Record().lastSuccessMs, kStart + kMinute);

    const std::int64_t id = Record().id;
    store_->Remove(std::vector{*PoolProxyOfLine("127.0.0.1:8080")});
    store_->RecordServed(
        std::vector{ServedResult{
            .id = id, .atMs = kStart, .success = false, .delayMs = 0, .reason = "refused"}},
        schedule_);
    ListFilter every;
    every.state.reset();
    EXPECT_TRUE(store_->List(every, kStart).empty());
}

TEST_P(ServedResultsTest, KeepsTheLastHundredCyclesAndCountsRecentChecks) {
    EXPECT_FALSE(store_->LastCycle());
    for (int i = 0; i < 120; ++i) {
        store_->RecordCycle(CycleFigures{.startedMs = kStart + i * kMinute,
                                         .endedMs = kStart + i * kMinute + 500,
                                         .checked = i,
                                         .good = i / 2});
    }
    const std::optional<CycleFigures> last = store_->LastCycle();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->checked, 119);
    EXPECT_EQ(last->good, 59);
    EXPECT_EQ(last->endedMs, kStart + 119 * kMinute + 500);

    Check(true, kStart);
    EXPECT_EQ(store_->CheckedSince(kStart), 1);
    EXPECT_EQ(store_->CheckedSince(kStart + 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServedResultsTest,
                         testing::Values(StoreKind::kSqlite, StoreKind::kRedis), StoreKindName);

} // namespace
} // namespace pv::pool
