// Checks through the built program on both engines, one-shot and kept: retries of transient
// failures, and keep's verdicts against loopback proxies that fail on purpose.
#include "cli/pool_cli_fixture.h"
#include "support/wait_until.h"

#include <atomic>
#include <thread>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using pv::testing_support::WaitUntil;

// Checks, one-shot or kept, hold on both engines: --engine threads and --engine event.
class PoolCliEngineTest : public PoolCliTest, public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Engines, PoolCliEngineTest, testing::ValuesIn(kEngineNames),
                         [](const auto& info) { return std::string(info.param); });

// A check that timed out or lost its connection is tried again with --retries; a definite
// answer is not. Each proxy counts the requests it was sent.
TEST_P(PoolCliEngineTest, RetriesTryTransientFailuresAgainAndDefiniteOnesNot) {
    std::atomic<int> flakyRequests{0};
    LoopbackHttpServer loginRefused{[](const RecordedRequest&) {
        return Reply::Page("login", "Proxy-Authenticate: Basic realm=\"x\"\r\n", 407,
                           "Proxy Authentication Required");
    }};
    LoopbackHttpServer silent{[](const RecordedRequest&) { return Reply::Stall(); }};
    // Drops every other connection without an answer, starting with the first.
    LoopbackHttpServer flaky{[&flakyRequests](const RecordedRequest&) {
        return flakyRequests.fetch_add(1) % 2 == 0 ? Reply::Reset()
                                                   : Reply::Page(testing_support::kFeaturePageUtf8);
    }};
    const std::string list =
        ListFile({Address(loginRefused.Port()), Address(silent.Port()), Address(flaky.Port())});
    struct Case {
        int retries;
        int loginRequests;
        int silentRequests;
        int flakyRequests;
        bool flakyValid;
    };
    for (const Case& c :
         {Case{0, 1, 1, 1, false}, Case{1, 1, 2, 2, true}, Case{2, 1, 3, 2, true}}) {
        const int loginBefore = static_cast<int>(loginRefused.Requests().size());
        const int silentBefore = static_cast<int>(silent.Requests().size());
        flakyRequests = 0;
        const Outcome run = RunCli(
            OnEngine({list, "--url", page_.Url(), "--verify-timeout", "500", "--format", "jsonl",
                      "--all", "--quiet", "--ordered", "--retries", std::to_string(c.retries)},
                     GetParam()));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(static_cast<int>(loginRefused.Requests().size()) - loginBefore, c.loginRequests)
            << "retries " << c.retries;
        EXPECT_EQ(static_cast<int>(silent.Requests().size()) - silentBefore, c.silentRequests)
            << "retries " << c.retries;
        EXPECT_EQ(flakyRequests.load(), c.flakyRequests) << "retries " << c.retries;
        const std::string flakyRow = run.out.substr(run.out.rfind("{\"host\""));
        EXPECT_EQ(flakyRow.find("\"state\":\"valid\"") != std::string::npos, c.flakyValid)
            << flakyRow;
    }
    EXPECT_EQ(RunCli({list, "--retries", "10"}).exitCode, 1);
}

// Keep checks new proxies at once, then on the schedule; a proxy that fails one check in
// three stays live, a refusing one is dead and then retired, and a proxy added while keep
// runs is taken up.
TEST_P(PoolCliEngineTest, KeepHoldsVerdictsByTwoOfThreeAndRetiresTheDead) {
    std::atomic<int> flappingRequests{0};
    // Answers 503 (a definite failure, not retried) to every third request.
    LoopbackHttpServer flapping{[&flappingRequests](const RecordedRequest&) {
        return flappingRequests.fetch_add(1) % 3 == 2
                   ? Reply::Page("busy", {}, 503, "Service Unavailable")
                   : Reply::Page(testing_support::kFeaturePageUtf8);
    }};
    LoopbackHttpServer good{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
    LoopbackHttpServer later{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
    const int refused = [] {
        testing_support::LoopbackTcpServer closed([](int) {});
        const int port = closed.Port();
        closed.Stop();
        return port;
    }();
    ASSERT_EQ(RunCli({"pool", "add", pool_,
                      ListFile({Address(flapping.Port()), Address(good.Port()), Address(refused)})})
                  .exitCode,
              0);
    std::vector<std::string> states;
    const Outcome kept =
        RunCli(OnEngine(KeepArguments({"--interval", "1s", "--retire-after", "3"}), GetParam()),
               [&](pid_t pid) {
                   bool added = false;
                   const bool done = WaitUntil(
                       [&] {
                           const std::vector<pool::PoolRecord> records = Records(pool_);
                           const pool::PoolRecord* flap = RecordOf(records, flapping.Port());
                           if (flap != nullptr && flap->lastCheckedMs) {
                               const std::string state(pool::PoolStateName(flap->standing.state));
                               if (states.empty() || states.back() != state ||
                                   Checks(*flap) > static_cast<int>(states.size())) {
                                   states.push_back(state);
                               }
                           }
                           if (!added && flap != nullptr && Checks(*flap) >= 2) {
                               added =
                                   RunCli({"pool", "add", pool_, ListFile({Address(later.Port())})})
                                       .exitCode == 0;
                           }
                           const pool::PoolRecord* dead = RecordOf(records, refused);
                           const pool::PoolRecord* taken = RecordOf(records, later.Port());
                           return flap != nullptr && Checks(*flap) >= 5 && dead != nullptr &&
                                  dead->standing.state == pool::PoolState::kRetired &&
                                  taken != nullptr && taken->lastCheckedMs.has_value();
                       },
                       30s);
                   EXPECT_TRUE(done);
                   ::kill(pid, SIGTERM);
               });
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_NE(kept.out.find(" cycle 1: checked 3 (2 good, 1 failed)"), std::string::npos)
        << kept.out;

    const std::vector<pool::PoolRecord> records = Records(pool_);
    const pool::PoolRecord& flap = *RecordOf(records, flapping.Port());
    EXPECT_EQ(flap.standing.state, pool::PoolState::kLive);
    for (const std::string& state : states) {
        EXPECT_EQ(state, "live") << "one failure in three never flips the verdict";
    }
    EXPECT_LT(*flap.uptime.UptimePercent(pool::UptimeRings::kHour, NowMs()), 100.0);
    EXPECT_GE(flappingRequests.load(), 5) << "one request a check: a 503 is not retried";
    EXPECT_LE(flappingRequests.load(), Checks(flap));

    const pool::PoolRecord& dead = *RecordOf(records, refused);
    EXPECT_EQ(dead.standing.consecutiveFailures, 3);
    EXPECT_EQ(dead.lastReason, "connection refused");
    EXPECT_EQ(Checks(dead), 3) << "a retired proxy is no longer checked";
    const pool::PoolRecord& fine = *RecordOf(records, good.Port());
    EXPECT_EQ(*fine.uptime.UptimePercent(pool::UptimeRings::kHour, NowMs()), 100.0);
    // Every interval, spread by up to a tenth either way.
    EXPECT_GE(fine.dueAtMs - *fine.lastCheckedMs, 900) << "checked every interval";
    EXPECT_LE(fine.dueAtMs - *fine.lastCheckedMs, 1100) << "checked every interval";

    // Adding the retired proxy again makes it new.
    const Outcome revived = RunCli({"pool", "add", pool_, ListFile({Address(refused)})});
    EXPECT_NE(revived.out.find("retired and checked anew 1"), std::string::npos) << revived.out;
}

} // namespace
} // namespace pv::cli
