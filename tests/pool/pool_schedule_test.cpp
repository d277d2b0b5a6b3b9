#include "pool/pool_schedule.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;

// Results as text, oldest first: '+' a success, '-' a failure.
ProxyStanding StandingAfter(const std::string& results, const ScheduleSettings& settings = {}) {
    ProxyStanding standing;
    for (const char result : results) {
        standing = AfterResult(standing, result == '+', settings);
    }
    return standing;
}

struct VerdictCase {
    std::string results;
    PoolState state;
};

class TwoOfThreeTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(TwoOfThreeTest, StateFlipsOnlyWhenTwoOfTheLastThreeAgree) {
    EXPECT_EQ(PoolStateName(StandingAfter(GetParam().results).state),
              PoolStateName(GetParam().state))
        << GetParam().results;
}

INSTANTIATE_TEST_SUITE_P(
    Results, TwoOfThreeTest,
    ::testing::Values(
        // The first result gives a new proxy its state.
        VerdictCase{"+", PoolState::kLive}, VerdictCase{"-", PoolState::kDead},
        // One slow answer does not flip a live proxy, nor one answer a dead one.
        VerdictCase{"+-", PoolState::kLive}, VerdictCase{"++-", PoolState::kLive},
        VerdictCase{"-+", PoolState::kDead}, VerdictCase{"--+", PoolState::kDead},
        // A flapping proxy follows what most of its last three results say.
        VerdictCase{"+-+", PoolState::kLive}, VerdictCase{"+-+-", PoolState::kDead},
        VerdictCase{"-+-", PoolState::kDead}, VerdictCase{"-+-+-+-+", PoolState::kLive},
        // Two agreeing results flip it.
        VerdictCase{"+--", PoolState::kDead}, VerdictCase{"++--", PoolState::kDead},
        VerdictCase{"-++", PoolState::kLive}, VerdictCase{"---++", PoolState::kLive},
        VerdictCase{"+-+--", PoolState::kDead}));

// A pool added at once and checked in the same second falls due again spread over a tenth of
// the interval either way, each proxy at a time its check alone decides.
TEST(ScheduleTest, DueTimesSpreadByATenthEitherWay) {
    const std::int64_t checkedAt = 1'700'000'000'000;
    const std::int64_t due = checkedAt + 5 * kMinute;
    std::int64_t earliest = due;
    std::int64_t latest = due;
    std::vector<std::int64_t> tenths(20, 0); // how many fall in each twentieth of the span
    for (std::int64_t id = 1; id <= 10000; ++id) {
        const std::int64_t spread = SpreadDue(due, checkedAt, id);
        EXPECT_EQ(spread, SpreadDue(due, checkedAt, id));
        ASSERT_GE(spread, due - 30 * 1000) << id;
        ASSERT_LE(spread, due + 30 * 1000) << id;
        earliest = std::min(earliest, spread);
        latest = std::max(latest, spread);
        ++tenths[static_cast<std::size_t>(
            std::min<std::int64_t>(19, (spread - (due - 30000)) / 3000))];
    }
    EXPECT_LT(earliest, due - 29 * 1000);
    EXPECT_GT(latest, due + 29 * 1000);
    for (const std::int64_t count : tenths) {
        EXPECT_GT(count, 350); // about 500 each
    }
    // Now and never stay as they are.
    EXPECT_EQ(SpreadDue(checkedAt, checkedAt, 7), checkedAt);
    EXPECT_EQ(SpreadDue(kNeverDue, checkedAt, 7), kNeverDue);
}

TEST(ScheduleTest, DeadProxiesBackOffByTheirFailuresUpToSixHoursThenRetire) {
    const ScheduleSettings settings; // 5 minutes, 6 hours, retired after 12
    struct Step {
        int failures;
        PoolState state;
        std::int64_t wait;
    };
    const std::vector<Step> steps = {
        {1, PoolState::kDead, 5 * kMinute},   {2, PoolState::kDead, 10 * kMinute},
        {3, PoolState::kDead, 15 * kMinute},  {11, PoolState::kDead, 55 * kMinute},
        {12, PoolState::kRetired, kNeverDue},
    };
    for (const Step& step : steps) {
        const ProxyStanding standing = StandingAfter(std::string(step.failures, '-'), settings);
        EXPECT_EQ(standing.consecutiveFailures, step.failures);
        EXPECT_EQ(standing.state, step.state) << step.failures;
        const std::int64_t due = NextDueMs(standing, 1000, settings);
        EXPECT_EQ(due == kNeverDue ? kNeverDue : due - 1000, step.wait) << step.failures;
    }
    ScheduleSettings slow = settings;
    slow.intervalMs = 40 * kMinute;
    slow.retireAfter = 100;
    EXPECT_EQ(NextDueMs(StandingAfter("----------", slow), 0, slow), 6 * kHour);
    EXPECT_EQ(NextDueMs(StandingAfter(std::string(99, '-'), slow), 0, slow), 6 * kHour);
}

// A week on a clock the test drives: each proxy is checked whenever it falls due, its
// results following a pattern; what the schedule makes of it is counted.
struct WeekCase {
    std::string name;
    // The result of the proxy's n-th check at time t.
    bool (*result)(int check, std::int64_t atMs);
    int checksAtLeast;
    int checksAtMost;
    PoolState endState;
};

class SimulatedWeekTest : public ::testing::TestWithParam<WeekCase> {};

TEST_P(SimulatedWeekTest, ChecksAsOftenAsItsStandingAsks) {
    const ScheduleSettings settings;
    ProxyStanding standing;
    std::int64_t now = 0;
    std::int64_t due = 0;
    int checks = 0;
    const std::int64_t week = 7 * 24 * kHour;
    while (due <= week) {
        now = due;
        standing = AfterResult(standing, GetParam().result(checks, now), settings);
        ++checks;
        due = NextDueMs(standing, now, settings);
        ASSERT_GT(due, now - 1);
    }
    EXPECT_GE(checks, GetParam().checksAtLeast);
    EXPECT_LE(checks, GetParam().checksAtMost);
    EXPECT_EQ(PoolStateName(standing.state), PoolStateName(GetParam().endState));
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SimulatedWeekTest,
    ::testing::Values(
        // Every 5 minutes for a week: 2016 intervals.
        WeekCase{"AlwaysUp", [](int, std::int64_t) { return true; }, 2017, 2017, PoolState::kLive},
        // 12 failures in a row, waiting 5, 10, ... 55 minutes: retired within 5.5 hours.
        WeekCase{"AlwaysDown", [](int, std::int64_t) { return false; }, 12, 12,
                 PoolState::kRetired},
        // Up for two days, then gone: retired two days and 5.5 hours in.
        WeekCase{"DiesAfterTwoDays",
                 [](int, std::int64_t at) { return at < 48 * 60 * 60 * 1000LL; }, 577, 590,
                 PoolState::kRetired},
        // Fails every third check: never retired, live all week.
        WeekCase{"FailsOneInThree", [](int check, std::int64_t) { return check % 3 != 2; }, 2017,
                 2017, PoolState::kLive},
        // Down the first four hours (ten failures, the last 3 h 45 min in), then up.
        WeekCase{"RecoversBeforeRetiring",
                 [](int, std::int64_t at) { return at >= 4 * 60 * 60 * 1000LL; }, 1900, 2017,
                 PoolState::kLive}),
    [](const ::testing::TestParamInfo<WeekCase>& info) { return info.param.name; });

} // namespace
} // namespace pv::pool
