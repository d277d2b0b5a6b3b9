// The pool's API through the built program: served beside keep and by serve alone, to real
// clients (Python's requests, curl), with its key, its refusals, and reports fed back.
#include "cli/cli_runner.h"
#include "cli/shell_command.h"
#include "pool/sqlite_pool_store.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/proxy_servers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <csignal>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using testing_support::FreeLoopbackPort;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteBytes;

class ServeApiTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(http_.Started());
        ASSERT_TRUE(socks_.Started());
        httpProxy_ = http_.Address();
        socksProxy_ = "socks5://user:pw@" + socks_.Address();
        WriteBytes(dir_.File("list.txt"), httpProxy_ + "\n" + socksProxy_ + "\n127.0.0.1:" +
                                              std::to_string(FreeLoopbackPort()) + "\n");
        ASSERT_EQ(RunCli({"pool", "add", pool_, dir_.File("list.txt")}).exitCode, 0);
    }

    std::vector<std::string> Keep(std::vector<std::string> more) {
        std::vector<std::string> arguments = {"keep",           pool_, "--url", page_.Url(),
                                              "--retire-after", "100"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    // The API's answer to `path` through curl, with `key` when it is not empty.
    Ran Get(int port, const std::string& path, const std::string& key = {}) {
        return Shell("curl -sS --max-time 5 " +
                     (key.empty() ? std::string() : "-H 'Authorization: Bearer " + key + "' ") +
                     "'http://127.0.0.1:" + std::to_string(port) + path + "'");
    }

    bool LiveOnes(int port, int count, const std::string& key = {}) {
        return WaitUntil(
            [&] {
                return Get(port, "/stats", key).out.find("\"live\":" + std::to_string(count)) !=
                       std::string::npos;
            },
            15s);
    }

    TempDir dir_;
    std::string pool_ = dir_.File("pool.db");
    LoopbackHttpServer page_{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
    testing_support::Squid http_;
    testing_support::Microsocks socks_{"user", "pw"};
    std::string httpProxy_;
    std::string socksProxy_;
};

TEST_F(ServeApiTest, KeepServesItsLiveProxiesToRealClientsAndTakesTheirReports) {
    const int port = FreeLoopbackPort();
    const std::string key = "k3y-of-this-test";
    // Written on Windows: the line's CR is no part of the key.
    WriteBytes(dir_.File("key"), key + "\r\n");
    const Outcome keep = RunCli(
        Keep({"--api", std::to_string(port), "--api-key-file", dir_.File("key")}), [&](pid_t pid) {
            ASSERT_TRUE(LiveOnes(port, 2, key)) << Get(port, "/stats", key).out;
            const Ran client =
                Shell("python3 " PV_SOURCE_DIR "/tests/cli/api_client.py http://127.0.0.1:" +
                      std::to_string(port) + " " + key + " " + httpProxy_ + " " + socksProxy_);
            EXPECT_TRUE(client.ok) << client.out;

            // Each URL handed out takes a client to the page as it stands, login included.
            const Ran urls = Get(port, "/proxies?format=txt", key);
            std::size_t start = 0;
            for (std::size_t end; (end = urls.out.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                const std::string url = urls.out.substr(start, end - start);
                const Ran page = Shell("curl -sS --max-time 5 -x '" + url + "' " + page_.Url());
                EXPECT_NE(page.out.find(testing_support::kFeatureUtf8), std::string::npos)
                    << url << ": " << page.out;
            }

            // The reported failure counted, and the keeper checked the proxy again at once:
            // one failure of three leaves it live.
            EXPECT_TRUE(WaitUntil(
                [&] {
                    pool::SqlitePoolStore store(pool_, pool::SqlitePoolStore::Access::kRead);
                    for (const pool::PoolRecord& record : store.List({}, WallNowMs())) {
                        if (record.proxy.host + ":" + record.proxy.port == httpProxy_) {
                            return record.uptime.Checks(pool::UptimeRings::kHour, WallNowMs()) >=
                                       3 &&
                                   record.lastReason.empty();
                        }
                    }
                    return false;
                },
                10s))
                << [&] {
                       pool::SqlitePoolStore store(pool_, pool::SqlitePoolStore::Access::kRead);
                       pool::ListFilter all;
                       all.state.reset();
                       std::string told;
                       for (const pool::PoolRecord& record : store.List(all, WallNowMs())) {
                           told += record.proxy.line + " checks " +
                                   std::to_string(record.uptime.Checks(pool::UptimeRings::kHour,
                                                                       WallNowMs())) +
                                   " reason '" + record.lastReason + "' due in " +
                                   std::to_string(record.dueAtMs - WallNowMs()) + "\n";
                       }
                       return told;
                   }();
            EXPECT_NE(Get(port, "/stats", key).out.find("\"live\":2"), std::string::npos);
            // The scheme's name is read in any letter case; the key is not.
            for (const auto& [header, served] :
                 std::vector<std::pair<std::string, bool>>{{"bearer " + key, true},
                                                           {"BEARER " + key, true},
                                                           {"Bearer " + key + "x", false},
                                                           {"Basic " + key, false}}) {
                const Ran stats = Shell("curl -sS --max-time 5 -H 'authorization: " + header +
                                        "' http://127.0.0.1:" + std::to_string(port) + "/stats");
                EXPECT_EQ(stats.out.find("\"live\":2") != std::string::npos, served)
                    << header << stats.out;
            }
            ::kill(pid, SIGTERM);
        });
    EXPECT_EQ(keep.exitCode, 0) << keep.err;
}

TEST_F(ServeApiTest, ServeAloneHandsOutWhatAnotherProcessKeeps) {
    const int keepPort = FreeLoopbackPort();
    RunCli(Keep({"--api", "127.0.0.1:" + std::to_string(keepPort)}), [&](pid_t pid) {
        EXPECT_TRUE(LiveOnes(keepPort, 2));
        ::kill(pid, SIGTERM);
    });
    const int port = FreeLoopbackPort();
    const Outcome serve = RunCli({"serve", pool_, "--api", std::to_string(port)}, [&](pid_t pid) {
        EXPECT_TRUE(WaitUntil([&] { return Get(port, "/health").ok; }, 5s));
        const Ran random = Get(port, "/random?count=2&format=txt");
        EXPECT_NE(random.out.find("http://" + httpProxy_ + "\n"), std::string::npos) << random.out;
        EXPECT_NE(random.out.find(socksProxy_ + "\n"), std::string::npos) << random.out;
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(serve.exitCode, 0) << serve.err;
    EXPECT_NE(serve.err.find("serving the pool's API on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << serve.err;
}

TEST_F(ServeApiTest, RefusesToServeLoginsOffLoopbackWithoutAKeyAndBadAddresses) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"serve", pool_, "--api", "0.0.0.0:8080"}, 2, "it needs --api-key-file"},
        {{"serve", pool_, "--api", "8080", "--api-key-file", dir_.File("list.txt") + ".none"},
         1,
         "File does not exist"},
        {{"serve", pool_, "--api", "localhost:8080"}, 1, "--api takes [ADDR:]PORT"},
        {{"serve", pool_}, 1, "serve needs --api"},
        {{"serve", dir_.File("none.db"), "--api", "8080"}, 2, "there is no pool at"},
    };
    for (const Case& test : cases) {
        const Outcome outcome = RunCli(test.arguments);
        EXPECT_EQ(outcome.exitCode, test.exitCode) << test.arguments[3] << outcome.err;
        EXPECT_NE(outcome.err.find(test.says), std::string::npos) << outcome.err;
    }
    // An empty key file is no key.
    WriteBytes(dir_.File("empty"), "\n");
    const Outcome empty =
        RunCli({"serve", pool_, "--api", "0.0.0.0:8080", "--api-key-file", dir_.File("empty")});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_NE(empty.err.find("holds no key"), std::string::npos) << empty.err;
}

} // namespace
} // namespace pv::cli
