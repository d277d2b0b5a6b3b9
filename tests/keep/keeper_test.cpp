// The keeper over a real pool file, with a clock that moves only when it sleeps or a check
// takes time, checks that end on command and a store that fails on command: no test waits for
// real time.
#include "keep/keep_fakes.h"
#include "keep/keeper.h"
#include "pool/open_pool_store.h"
#include "pool/pool_proxy.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace pv::keep {
namespace {

using testing_fakes::FailingStore;
using testing_fakes::FakeChecks;
using testing_fakes::FakeClock;
using testing_fakes::RecordingSink;

constexpr std::int64_t kStart = 1'800'000'000'000; // on the hour
constexpr std::int64_t kInterval = 60'000;

pool::ScheduleSettings Schedule() {
    return {.intervalMs = kInterval, .longestWaitMs = 10 * kInterval, .retireAfter = 3};
}

class KeeperTest : public testing::Test {
protected:
    KeeperTest() { Add(0, 6); }

    // Adds proxies on ports 8000 + first .. 8000 + first + count - 1, as `pool add` does.
    void Add(int first, int count) {
        std::vector<pool::PoolProxy> proxies;
        for (int port = 8000 + first; port < 8000 + first + count; ++port) {
            proxies.push_back(*pool::PoolProxyOfLine("127.0.0.1:" + std::to_string(port)));
        }
        adder_->Add(proxies, clock_.NowMs());
    }

    // Keeps until `cycles` have ended (or a simulated day has passed, which fails the test).
    KeepEnd Keep(
        std::size_t cycles, const std::function<bool()>& stopAlso = [] { return false; }) {
        Keeper keeper(store_, checks_, clock_, sink_, settings_);
        const KeepEnd end = keeper.Run([&] {
            EXPECT_LT(clock_.NowMs(), kStart + 24 * 60 * kInterval) << "the keeper never stopped";
            return sink_.cycles.size() >= cycles || stopAlso() ||
                   clock_.NowMs() >= kStart + 24 * 60 * kInterval;
        });
        return end;
    }

    std::vector<pool::PoolRecord> All() {
        pool::ListFilter every;
        every.state = std::nullopt;
        return adder_->List(every, clock_.NowMs());
    }
    int Checked() {
        const std::array<int, 4> states = adder_->StateCounts();
        return states[static_cast<std::size_t>(pool::PoolState::kLive)] +
               states[static_cast<std::size_t>(pool::PoolState::kDead)];
    }

    testing_support::TempDir dir_;
    std::unique_ptr<pool::PoolStore> adder_ =
        pool::OpenPoolStore(dir_.File("pool.db"), pool::StoreAccess::kAdd);
    FailingStore store_{pool::OpenPoolStore(dir_.File("pool.db"), pool::StoreAccess::kKeep,
                                            {.shard = {}, .schedule = Schedule()})};
    FakeClock clock_{kStart};
    // Proxies on even ports are live.
    FakeChecks checks_{clock_, [](const proxylist::ProxyAddress& proxy) {
                           return (proxy.port.back() - '0') % 2 == 0;
                       }};
    RecordingSink sink_;
    KeeperSettings settings_{.schedule = Schedule()};
};

TEST_F(KeeperTest, ACycleChecksWhatIsDueAndWritesItInBatchesOfASecond) {
    EXPECT_EQ(Keep(1), KeepEnd::kStopped);
    EXPECT_EQ(sink_.events, std::vector<std::string>{"cycle 1: 6 checked, 3 live"});
    ASSERT_EQ(checks_.cycles.size(), 1u);
    EXPECT_EQ(checks_.cycles[0].size(), 6u);
    const std::array<int, 4> states = adder_->StateCounts();
    EXPECT_EQ(states[static_cast<std::size_t>(pool::PoolState::kLive)], 3);
    EXPECT_EQ(states[static_cast<std::size_t>(pool::PoolState::kDead)], 3);
    // Six checks of 400 ms: a batch at 1.2 s, one at 2.4 s, none at the end.
    EXPECT_EQ(store_.writes, 2);
    const std::optional<pool::CycleFigures> cycle = adder_->LastCycle();
    ASSERT_TRUE(cycle.has_value());
    EXPECT_EQ(cycle->startedMs, kStart);
    EXPECT_EQ(cycle->endedMs, kStart + 6 * 400);
    EXPECT_EQ(cycle->checked, 6);
    EXPECT_EQ(cycle->good, 3);
    EXPECT_GT(sink_.progress, 0);
}

// Idle, the keeper sleeps until the next proxy falls due, in looks of half a second, and
// checks only what is due.
TEST_F(KeeperTest, IdleItSleepsUntilTheNextProxyFallsDue) {
    std::int64_t nextDue = 0;
    sink_.onCycleEnded = [&] {
        if (sink_.cycles.size() == 1) {
            nextDue = *adder_->NextDueMs();
        }
    };
    clock_.afterSleep = [&](std::int64_t) { EXPECT_LE(clock_.sleeps.back(), 500); };
    Keep(2);
    ASSERT_EQ(checks_.cycles.size(), 2u);
    // The live proxies (due after the interval, spread) come before the dead (after twice).
    EXPECT_GE(nextDue, kStart + 400 + kInterval * 9 / 10);
    ASSERT_EQ(sink_.cycles.size(), 2u);
    const std::int64_t secondStarted =
        sink_.cycles[1].endedMs - 400 * static_cast<std::int64_t>(checks_.cycles[1].size());
    EXPECT_GE(secondStarted, nextDue);
    EXPECT_LT(secondStarted, nextDue + 500);
    EXPECT_LT(checks_.cycles[1].size(), 6u);
}

// A proxy added while the keeper sleeps is checked within a look, not when the pool's next
// proxy falls due.
TEST_F(KeeperTest, AProxyAddedWhileIdleIsCheckedWithinALook) {
    std::int64_t addedAt = 0;
    clock_.afterSleep = [&](std::int64_t now) {
        if (addedAt == 0 && now >= kStart + 10'000) {
            Add(100, 1);
            addedAt = now;
        }
    };
    Keep(2);
    ASSERT_EQ(checks_.cycles.size(), 2u);
    EXPECT_EQ(checks_.cycles[1], std::vector<std::string>{"8100"});
    EXPECT_LE(sink_.cycles[1].endedMs - 400 - addedAt, 500);
}

struct LostWritesCase {
    const char* name;
    std::size_t buffer;
    std::vector<std::string> events;
    int written;
};

class LostWritesTest : public KeeperTest, public testing::WithParamInterface<LostWritesCase> {};

// Writes fail from the second check to the fifth: the first batch is held, the second written
// with it once the store answers; past the buffer the oldest results go.
TEST_P(LostWritesTest, ResultsAreHeldAndWrittenWhenTheStoreAnswers) {
    settings_.storeBuffer = GetParam().buffer;
    checks_.onLook = [this](int look) {
        if (look == 1) {
            store_.failWrites = true;
        } else if (look == 4) {
            store_.failWrites = false;
        }
    };
    EXPECT_EQ(Keep(1), KeepEnd::kStopped);
    EXPECT_EQ(sink_.events, GetParam().events);
    EXPECT_EQ(Checked(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Buffer, LostWritesTest,
                         testing::Values(LostWritesCase{"HoldsThemAll",
                                                        100,
                                                        {"held: a write failed, at most 100",
                                                         "written: 6, at most 6 held, 0 dropped",
                                                         "cycle 1: 6 checked, 3 live"},
                                                        6},
                                         LostWritesCase{"DropsTheOldest",
                                                        2,
                                                        {"held: a write failed, at most 2",
                                                         "written: 2, at most 2 held, 4 dropped",
                                                         "cycle 1: 6 checked, 3 live"},
                                                        2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A store that does not answer reads is looked for again every second; once it answers, the
// keeper says so and goes on.
TEST_F(KeeperTest, AStoreThatDoesNotAnswerIsLookedForEverySecond) {
    store_.failReads = true;
    clock_.afterSleep = [&](std::int64_t) {
        if (clock_.sleeps.size() == 3) {
            store_.failReads = false;
        }
    };
    EXPECT_EQ(Keep(1), KeepEnd::kStopped);
    const std::string lost = "lost: the store does not answer";
    EXPECT_EQ(sink_.events,
              (std::vector<std::string>{lost, lost, lost, "back", "cycle 1: 6 checked, 3 live"}));
    EXPECT_EQ(clock_.sleeps, (std::vector<std::int64_t>{1000, 1000, 1000}));
}

// A pool file replaced under the keeper ends it at the next batch, without a write.
TEST_F(KeeperTest, AReplacedPoolFileEndsTheKeeperWithoutAWrite) {
    checks_.onLook = [this](int look) {
        if (look == 1) {
            store_.lost = "the pool file was replaced";
        }
    };
    EXPECT_EQ(Keep(1), KeepEnd::kStoreReplaced);
    EXPECT_EQ(sink_.events, std::vector<std::string>{"replaced: the pool file was replaced"});
    EXPECT_TRUE(checks_.stopped);
    EXPECT_EQ(store_.writes, 0);
    EXPECT_EQ(Checked(), 0);
}

// Asked to stop mid-cycle, the keeper stops the checks and writes what has ended.
TEST_F(KeeperTest, AStopMidCycleWritesWhatHasEnded) {
    int looks = 0;
    checks_.onLook = [&](int look) { looks = look + 1; };
    EXPECT_EQ(Keep(1, [&] { return looks >= 2; }), KeepEnd::kStopped);
    EXPECT_TRUE(checks_.stopped);
    EXPECT_EQ(Checked(), 2);
}

TEST_F(KeeperTest, ChecksThatCannotStartEndTheKeeper) {
    checks_.refuse = true;
    EXPECT_EQ(Keep(1), KeepEnd::kChecksFailed);
    EXPECT_EQ(Checked(), 0);
}

// Proxies added and checked at once fall due again spread over a fifth of the interval, so
// that they do not stay in lockstep.
TEST_F(KeeperTest, ProxiesAddedAtOnceFallDueSpreadOut) {
    Add(10, 94);
    checks_.msPerLook = 0;
    Keep(1);
    std::set<std::int64_t> dues;
    for (const pool::PoolRecord& record : All()) {
        if (record.standing.state == pool::PoolState::kLive) {
            EXPECT_GE(record.dueAtMs, kStart + kInterval * 9 / 10);
            EXPECT_LE(record.dueAtMs, kStart + kInterval * 11 / 10);
            dues.insert(record.dueAtMs);
        }
    }
    EXPECT_EQ(dues.size(), 50u);
    EXPECT_GT(*dues.rbegin() - *dues.begin(), kInterval / 10);
}

} // namespace
} // namespace pv::keep
