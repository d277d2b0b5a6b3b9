// The command line under an open-file limit: it makes as many checks at once as the
// descriptors allow, rather than fail proxies it never tried for want of one.
#include "cli/cli_fixture.h"
#include "support/loopback_http_server.h"

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::RecordedRequest;
using pv::testing_support::Reply;

// 60 rows to a proxy that never answers, 60 checks at once asked for, under a limit of 150
// open files.
class OpenFileLimitTest : public CliTest {
protected:
    static constexpr int kRows = 60;

    Outcome RunUnderTheLimit(const std::string& row, const char* engine) {
        return RunCli(OnEngine({"--url", withFeature_.Url("/"), "--threads", "60",
                                "--verify-timeout", "500", "--all", "--format", "jsonl", "--quiet",
                                ListFile(std::vector<std::string>(kRows, row))},
                               engine),
                      {}, {"/usr/bin/prlimit", "--nofile=150:150", "--"});
    }

    // Every row was tried and timed out: none failed for want of a descriptor.
    static void ExpectEveryRowTimedOut(const Outcome& run) {
        std::istringstream rows(run.out);
        int timedOut = 0;
        for (std::string line; std::getline(rows, line);) {
            EXPECT_NE(line.find("\"error\":\"no answer within the time-out\""), std::string::npos)
                << line;
            ++timedOut;
        }
        EXPECT_EQ(timedOut, kRows);
    }

    LoopbackHttpServer silent_{[](const RecordedRequest&) { return Reply::Stall(); }};
};

// Under an open-file limit too low for --threads, the run makes fewer checks at once and says
// so, rather than fail proxies it never tried for want of a descriptor of its own: on
// threads, each check holds up to seven.
TEST_F(OpenFileLimitTest, TooLowForTheThreadsLowersThemInsteadOfFailingRows) {
    const Outcome run = RunUnderTheLimit(Address(silent_), "threads");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::smatch lowered;
    ASSERT_TRUE(std::regex_search(run.err, lowered,
                                  std::regex("the open-file limit allows ([0-9]+) checks at "
                                             "once, not 60")))
        << run.err;
    EXPECT_LT(std::stoi(lowered[1]), 60);
    ExpectEveryRowTimedOut(run);
}

// On event loops a check to an address holds one descriptor, so the same limit lets all 60
// run at once; a name to resolve makes each hold up to five, and the run lowers them again.
TEST_F(OpenFileLimitTest, OnEventLoopsCountsWhatEachCheckHolds) {
    struct Case {
        const char* host;
        bool lowered;
    };
    for (const Case& rowsTo : {Case{"127.0.0.1", false}, Case{"localhost", true}}) {
        SCOPED_TRACE(rowsTo.host);
        const Outcome run = RunUnderTheLimit(
            std::string(rowsTo.host) + ":" + std::to_string(silent_.Port()), "event");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("the open-file limit allows") != std::string::npos, rowsTo.lowered)
            << run.err;
        ExpectEveryRowTimedOut(run);
    }
}

} // namespace
} // namespace pv::cli
