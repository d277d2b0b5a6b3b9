// The pool commands and keep, through the built program: adding and listing, refusing what is
// not a pool, one keeper a pool, a pool file changed under it, and a keeper killed in the
// middle of its writes. (Checks on both engines: pool_engine_cli_test.cpp.)
#include "cli/pool_cli_fixture.h"
#include "cli/shell_command.h"
#include "pool/sqlite_db.h"
#include "pool/sqlite_pool_store.h"
#include "support/feature_page.h"
#include "support/fixture_proxies.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::ReadBytes;
using pv::testing_support::RecordedRequest;
using pv::testing_support::Reply;
using pv::testing_support::TempDir;
using pv::testing_support::WaitUntil;
using pv::testing_support::WriteBytes;

TEST_F(PoolCliTest, AddsListsCountsAndRemoves) {
    const Outcome added =
        RunCli({"pool", "add", pool_,
                ListFile({"127.0.0.1:8080", "127.0.0.1:8080", "u:secret@127.0.0.1:9", "",
                          "not a proxy", "socks5://127.0.0.1:1080"})});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out,
              "added 3, already there 1, retired and checked anew 0, unusable lines 1\n");
    // The pool file must be created readable and writable by its owner only, mode 0600, since its
    // lines hold logins.
    struct stat status {};
    ASSERT_EQ(::stat(pool_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);

    // Nothing is live before a check; every state shows the lines as given, logins included.
    EXPECT_EQ(RunCli({"pool", "list", pool_}).out, "");
    // "ALL" here and "all" below both select every state, so the state name is matched whatever
    // its case.
    const Outcome all = RunCli({"pool", "list", pool_, "--state", "ALL"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out, "127.0.0.1:8080\nu:secret@127.0.0.1:9\nsocks5://127.0.0.1:1080\n");
    const Outcome json = RunCli({"pool", "list", pool_, "--state", "new", "--format", "jsonl"});
    // The jsonl history keeps the user name but never the password from the stored line.
    EXPECT_EQ(json.out.find("secret"), std::string::npos) << "no password in the history";
    EXPECT_NE(json.out.find("\"user\":\"u\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"state\":\"new\""), std::string::npos);
    const Outcome csv = RunCli({"pool", "list", pool_, "--state", "all", "--format", "csv"});
    // The csv header must begin with these columns; four newlines are the header plus one row for
    // each of the three proxies.
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')).find("host,port,protocol,user,state"), 0U)
        << csv.out;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4);

    // None has been checked yet, so all three are new and all three are due now.
    const Outcome stats = RunCli({"pool", "stats", pool_});
    EXPECT_NE(stats.out.find("proxies: 3\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("new: 3\n"), std::string::npos);
    EXPECT_NE(stats.out.find("due now: 3\n"), std::string::npos);

    const Outcome removed =
        RunCli({"pool", "remove", pool_, ListFile({"u:secret@127.0.0.1:9", "127.0.0.1:7"})});
    EXPECT_EQ(removed.out, "removed 1, not in the pool 1, unusable lines 0\n") << removed.err;
    EXPECT_EQ(RunCli({"pool", "list", pool_, "--state", "all"}).out,
              "127.0.0.1:8080\nsocks5://127.0.0.1:1080\n");
}

TEST_F(PoolCliTest, RefusesWhatIsNotAPoolAndBadUsage) {
    const std::string text = ListFile({"127.0.0.1:8080"});
    const std::string before = ReadBytes(text);
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
    };
    // Exit code 2 marks a store refusal (no pool, not a pool, unreadable list); 1 marks a usage
    // error found while the arguments are read.
    const std::vector<Case> cases = {
        {{"pool", "list", dir_.File("none.db")}, 2, "there is no pool at"},
        {{"pool", "stats", text}, 2, "is not a pool (not an SQLite file)"},
        {{"pool", "add", text, text}, 2, "is not a pool (not an SQLite file)"},
        {{"keep", text, "--url", page_.Url()}, 2, "is not a pool"},
        {{"pool", "add", pool_, dir_.File("missing.txt")}, 2, "cannot read"},
        {{"pool", "list", pool_, "--state", "asleep"}, 1, "--state"},
        {{"keep", pool_, "--interval", "5x"}, 1, "--interval takes"},
        {{"pool", "frobnicate", pool_}, 1, "unknown pool command 'frobnicate'"},
        {{"pool"}, 1, "A subcommand is required"},
        // Numbers out of range, NaN and the infinities are told with the option's own bounds.
        {{"pool", "list", pool_, "--limit", "0"}, 1, "is not a whole number of at least 1 proxies"},
        {{"pool", "list", pool_, "--max-delay", "-1"}, 1, "at least 0 ms"},
        {{"pool", "list", pool_, "--min-uptime", "nan"}, 1, "is not a number from 0 to 100 %"},
        {{"pool", "list", pool_, "--min-uptime", "inf"}, 1, "is not a number from 0 to 100 %"},
        {{"pool", "list", pool_, "--min-uptime", "100.5"}, 1, "is not a number from 0 to 100 %"},
        {{"serve", pool_, "--gateway", "8080", "--min-uptime", "-nan"}, 1, "from 0 to 100 %"},
        {{"serve", pool_, "--gateway", "8080", "--ban-status", "403,,429"},
         1,
         "--ban-status takes HTTP statuses"},
        {{"serve", pool_, "--gateway", "8080", "--ban-status", "600"}, 1, "100 to 599"},
        {{"serve", pool_, "--gateway", "8080", "--ban-for", "0s"}, 1, "--ban-for takes 1s to 24h"},
        {{"serve", pool_, "--gateway", "8080", "--session-ttl", "25h"},
         1,
         "--session-ttl takes 1s to 24h (600, 600s, 10m, 1h), not '25h'"},
        {{"serve", pool_, "--gateway", "8080", "--upstream-timeout", "11m"},
         1,
         "--upstream-timeout takes 1s to 10m, not '11m'"},
        {{"serve", pool_, "--gateway", "8080", "--store-grace", "0"}, 1, "--store-grace takes"},
        {{"serve", pool_, "--api", "8081", "--access-log", "-"}, 1, "it needs --gateway"},
        {{"serve", pool_, "--metrics", "port"}, 1, "--metrics takes [ADDR:]PORT"},
        {{"pool", "bans", pool_, "--format", "csv"}, 1, "--format"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunCli(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments[1] << ' ' << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    }
    // No refusal may touch the list file given as a pool, and a list of a missing pool must not
    // create one.
    EXPECT_EQ(ReadBytes(text), before);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none.db")));
    const Outcome help = RunCli({"pool", "list", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The help for pool list must name each of its filters.
    for (const char* option : {"--state", "--protocol", "--country", "--min-anonymity",
                               "--max-delay", "--min-uptime", "--limit", "--format"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}
TEST_F(PoolCliTest, ASecondKeeperIsRefusedWhileListsWork) {
    ASSERT_EQ(RunCli({"pool", "add", pool_, ListFile({Address(page_.Port())})}).exitCode, 0);
    const Outcome first = RunCli(KeepArguments({"--quiet"}), [&](pid_t pid) {
        // Waiting for the first check ensures the first keeper holds the pool before the second
        // starts.
        EXPECT_TRUE(WaitUntil([&] { return Records(pool_).front().lastCheckedMs.has_value(); }));
        const Outcome second = RunCli(KeepArguments());
        EXPECT_EQ(second.exitCode, 2);
        EXPECT_NE(second.err.find("another keep is already at work on " + pool_), std::string::npos)
            << second.err;
        // The default list shows only live proxies (it was empty before any check), so the page's
        // address appearing here shows that the first check made it live and that reads go on
        // beside a keeper.
        EXPECT_EQ(RunCli({"pool", "list", pool_}).out, Address(page_.Port()) + "\n");
        ::kill(pid, SIGINT);
    });
    // SIGINT ends the keeper with exit code 0.
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "") << "--quiet";
}

// A pool file removed, replaced, emptied or overwritten under a keeper or a server is noticed:
// each says so and ends with the exit code of a store error, writing nothing more into it.
TEST_F(PoolCliTest, APoolFileChangedUnderItsKeeperOrServerStopsIt) {
    struct Case {
        std::string name;
        std::function<void()> change;
        std::vector<std::string> told; // one of these
    };
    // 8192 bytes of 'x' carry no SQLite header; they overwrite the pool in the "overwritten" case.
    const std::string other = dir_.File("other.txt");
    WriteBytes(other, std::string(8192, 'x'));
    const std::vector<Case> cases = {
        {"removed", [&] { std::filesystem::remove(pool_); }, {"was removed"}},
        {"removed and made again",
         [&] {
             std::filesystem::remove(pool_);
             // A pool made anew at the same path may be seen as removed or as replaced, depending
             // on when the keeper looks, so either phrase passes.
             RunCli({"pool", "add", pool_, ListFile({Address(page_.Port())})});
         },
         {"was removed", "was replaced by another file"}},
        {"renamed over",
         [&] { std::filesystem::rename(dir_.File("spare.db"), pool_); },
         {"was replaced by another file"}},
        {"emptied", [&] { std::filesystem::resize_file(pool_, 0); }, {"was emptied or cut short"}},
        {"overwritten",
         [&] {
             // Depending on what the program reads first, the overwrite may be reported as no pool
             // or as a file cut short.
             std::filesystem::copy_file(other, pool_,
                                        std::filesystem::copy_options::overwrite_existing);
         },
         {"was overwritten with something that is no pool", "was emptied or cut short"}},
    };
    // Every change is tried once under keep and once under serve.
    for (const bool serving : {false, true}) {
        for (const Case& test : cases) {
            // Removing the pool with its -wal and -shm side files makes each case start from a
            // pool freshly made by add.
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(pool_ + suffix);
            }
            ASSERT_EQ(RunCli({"pool", "add", pool_, ListFile({Address(page_.Port())})}).exitCode,
                      0);
            // spare.db is a second pool, renamed over the first in the "renamed over" case.
            ASSERT_EQ(
                RunCli({"pool", "add", dir_.File("spare.db"), ListFile({Address(page_.Port())})})
                    .exitCode,
                0);
            // The API port is used only by serve; the keep run takes the same loop without it.
            const int api = testing_support::FreeLoopbackPort();
            const std::vector<std::string> arguments =
                serving ? std::vector<std::string>{"serve", pool_, "--api", std::to_string(api)}
                        : KeepArguments({"--quiet"});
            const Outcome run = RunCli(arguments, [&](pid_t pid) {
                // The change comes once the pool is open: a keeper has written, a server
                // answers.
                EXPECT_TRUE(WaitUntil(
                    [&] {
                        // A server counts as ready once its /health endpoint answers curl; a
                        // keeper once its first proxy has a check time.
                        return serving ? Shell("curl -s -o /dev/null http://127.0.0.1:" +
                                               std::to_string(api) + "/health")
                                             .ok
                                       : Records(pool_).front().lastCheckedMs.has_value();
                    },
                    20s));
                test.change();
                // One that goes on regardless fails the test rather than hang it.
                if (!WaitUntil([&] { return ProcessEnded(pid); }, 20s)) {
                    ::kill(pid, SIGKILL);
                }
            });
            // Exit code 2 is the store error, expected however the file changed.
            EXPECT_EQ(run.exitCode, 2)
                << test.name << (serving ? " serve: " : " keep: ") << run.err;
            // Any one of the case's phrases in the error output is enough.
            bool told = false;
            for (const std::string& phrase : test.told) {
                told = told || run.err.find(phrase) != std::string::npos;
            }
            EXPECT_TRUE(told) << test.name << (serving ? " serve: " : " keep: ") << run.err;
        }
    }
}

// A stored line changed by hand into no proxy fails as unreadable and follows the schedule,
// instead of falling due again at once.
TEST_F(PoolCliTest, AStoredLineThatGivesNoProxyFailsAndWaits) {
    ASSERT_EQ(RunCli({"pool", "add", pool_, ListFile({Address(page_.Port())})}).exitCode, 0);
    {
        // The stored line is changed in SQL, behind the store, so that it no longer reads as a
        // proxy.
        pool::SqliteDatabase db(pool_, false, false, 1000);
        db.Exec("UPDATE proxies SET line = 'no proxy here'");
    }
    const Outcome kept = RunCli(KeepArguments({"--quiet"}), [&](pid_t pid) {
        EXPECT_TRUE(WaitUntil([&] { return Records(pool_).front().lastCheckedMs.has_value(); }));
        ::kill(pid, SIGTERM);
    });
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    const pool::PoolRecord record = Records(pool_).front();
    // One check makes the record dead with that reason.
    EXPECT_EQ(record.lastReason, "the line cannot be read as a proxy");
    EXPECT_EQ(record.standing.state, pool::PoolState::kDead);
    EXPECT_EQ(Checks(record), 1);
    // 9 * 30 * 1000 ms is 270000 ms, four and a half minutes; a due time that soon after the check
    // would mean the line fell due again at once.
    EXPECT_GE(record.dueAtMs - *record.lastCheckedMs, 9 * 30 * 1000) << "waits its turn";
}

// Killed in the middle of its writes, a keeper leaves a sound file that holds every cycle it
// reported and, for each proxy, its results and its record in step.
TEST_F(PoolCliTest, AKeeperKilledMidBatchLeavesASoundFile) {
    // 1500 fixture proxies make each cycle's writes large enough for a kill to land in the middle
    // of them.
    constexpr int kProxies = 1500;
    bench::FixtureProxies fixtures(kProxies, bench::FixtureBehaviour{});
    std::vector<std::string> lines;
    for (const int port : fixtures.Ports()) {
        lines.push_back(Address(port));
    }
    ASSERT_EQ(RunCli({"pool", "add", pool_, ListFile(lines)}).exitCode, 0);
    std::mt19937 random(std::random_device{}());
    // A random pause of 0 to 900 ms moves the point in the writes where SIGKILL lands from one run
    // to the next.
    const auto pause =
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 900)(random));
    const Outcome killed = RunCli(KeepArguments({"--interval", "1s"}), [&](pid_t pid) {
        pool::SqlitePoolStore store(pool_, pool::SqlitePoolStore::Access::kRead);
        EXPECT_TRUE(
            WaitUntil([&] { return store.Stats(NowMs()).checksLastHour >= 2 * kProxies; }, 30s));
        std::this_thread::sleep_for(pause);
        ::kill(pid, SIGKILL);
    });
    // The expected code is 128 plus the signal number, 137 for SIGKILL.
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL);

    pool::SqliteDatabase db(pool_, false, false, 1000);
    // SQLite's integrity check returns one row reading "ok" when the file is sound.
    pool::SqliteStatement check = db.Prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.Text(0), "ok");
    // Each cycle that was reported had all its results written.
    int reported = 0;
    // Each cycle's summary line carries " checked N "; the N of every summary are summed.
    const std::regex cycle(" checked (\\d+) ");
    for (auto it = std::sregex_iterator(killed.out.begin(), killed.out.end(), cycle);
         it != std::sregex_iterator(); ++it) {
        reported += std::stoi((*it)[1]);
    }
    // With at least two cycles stored before the kill, the summaries must report at least 1500
    // checks.
    EXPECT_GE(reported, kProxies) << killed.out;
    const std::vector<pool::PoolRecord> records = Records(pool_);
    int written = 0;
    for (const pool::PoolRecord& record : records) {
        written += Checks(record);
    }
    // Written may exceed reported, since a cycle can be committed and then killed before its
    // summary is printed.
    EXPECT_GE(written, reported);
    // A record and its raw results are written in one transaction: never one without the other.
    EXPECT_EQ(db.QueryNumber("SELECT sum(length(data)) / 2 FROM samples"), written);
    // The pool goes on: another keeper may start on it.
    EXPECT_NO_THROW(pool::SqlitePoolStore(pool_, pool::SqlitePoolStore::Access::kKeep));
}

} // namespace
} // namespace pv::cli
