#include "pool/store_kinds.h"

#include <map>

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

TEST_P(ServedResultsTest, KeepsCyclesWithTheStatesTheyEndedWithAndCountsRecentChecks) {
    EXPECT_FALSE(store_->LastCycle());
    EXPECT_TRUE(store_->Cycles(0).empty());
    const auto cycle = [](int i) {
        return CycleFigures{.startedMs = kStart + i * kMinute,
                            .endedMs = kStart + i * kMinute + 500,
                            .checked = i,
                            .good = i / 2,
                            // Cycles recorded before states were kept have none.
                            .states = i % 2 == 0 ? std::optional(std::array{i, 2 * i, 3, 4})
                                                 : std::nullopt};
    };
    for (int i = 0; i < 120; ++i) {
        store_->RecordCycle(cycle(i));
    }
    EXPECT_EQ(store_->LastCycle(), cycle(119));
    const std::vector<CycleFigures> lastOnes = store_->Cycles(kStart + 116 * kMinute);
    EXPECT_EQ(lastOnes, (std::vector{cycle(116), cycle(117), cycle(118), cycle(119)}));

    Check(true, kStart);
    EXPECT_EQ(store_->CheckedSince(kStart), 1);
    EXPECT_EQ(store_->CheckedSince(kStart + 1), 0);
}

TEST_P(ServedResultsTest, AddsUpTrafficAndRanksTheBusiestWithoutChangingTheStamp) {
    store_->Add(std::vector{*PoolProxyOfLine("[::1]:3128"), *PoolProxyOfLine("127.0.0.1:9")},
                kStart);
    ListFilter every;
    every.state.reset();
    std::map<std::string, std::int64_t> ids;
    for (const PoolRecord& record : store_->List(every, kStart)) {
        ids[record.proxy.host + " " + record.proxy.port] = record.id;
    }
    const auto traffic = [](std::int64_t id, std::int64_t requests, std::int64_t failures,
                            std::int64_t at) {
        return UpstreamTraffic{.id = id,
                               .figures = TrafficFigures{.requests = requests,
                                                         .failures = failures,
                                                         .bytesIn = 100 * requests,
                                                         .bytesOut = 10 * requests,
                                                         .lastUsedMs = at}};
    };
    const std::int64_t stamp = store_->ChangeStamp();
    store_->AddTraffic(std::vector{traffic(ids["[::1] 3128"], 5, 1, kStart + 2000),
                                   traffic(ids["127.0.0.1 8080"], 2, 0, kStart + 1000)});
    // A later write adds to the first; an older use leaves the last one's time.
    store_->AddTraffic(std::vector{traffic(ids["127.0.0.1 8080"], 7, 2, kStart + 500)});
    EXPECT_EQ(store_->ChangeStamp(), stamp) << "traffic changes no verdict";

    const std::vector<TrafficRecord> top = store_->TopTraffic(10);
    ASSERT_EQ(top.size(), 2U) << "a proxy that carried nothing is not ranked";
    EXPECT_EQ(top[0], (TrafficRecord{.id = ids["127.0.0.1 8080"],
                                     .hostPort = "127.0.0.1:8080",
                                     .state = PoolState::kNew,
                                     .figures = TrafficFigures{.requests = 9,
                                                               .failures = 2,
                                                               .bytesIn = 900,
                                                               .bytesOut = 90,
                                                               .lastUsedMs = kStart + 1000}}));
    EXPECT_EQ(top[1].hostPort, "[::1]:3128");
    EXPECT_EQ(top[1].figures.requests, 5);
    EXPECT_EQ(store_->TopTraffic(1).size(), 1U);
    EXPECT_EQ(Record().traffic, top[0].figures) << "lists carry it too";

    // A removed proxy takes its traffic with it, and a late write for it is passed over.
    store_->Remove(std::vector{*PoolProxyOfLine("[::1]:3128")});
    store_->AddTraffic(std::vector{traffic(ids["[::1] 3128"], 50, 0, kStart)});
    ASSERT_EQ(store_->TopTraffic(10).size(), 1U);
    EXPECT_EQ(store_->TopTraffic(10)[0].id, ids["127.0.0.1 8080"]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServedResultsTest,
                         testing::Values(StoreKind::kSqlite, StoreKind::kRedis), StoreKindName);

} // namespace
} // namespace pv::pool
