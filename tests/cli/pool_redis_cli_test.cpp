// A pool on Redis through the built program: keepers by shard and a server beside them, a
// store lost and found again by a keeper and by a server, and a URL that leads to no Redis.
#include "cli/cli_runner.h"
#include "cli/list_file.h"
#include "cli/shell_command.h"
#include "pool/open_pool_store.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/loopback_tcp_server.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using testing_support::FreeLoopbackPort;
using testing_support::LoopbackHttpServer;
using testing_support::LoopbackTcpServer;
using testing_support::RecordedRequest;
using testing_support::RedisServer;
using testing_support::Reply;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteBytes;

std::string Address(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// The lines of `text` as host:port, without a scheme, sorted.
std::vector<std::string> SortedProxies(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (const std::size_t scheme = line.find("://"); scheme != std::string::npos) {
            line.erase(0, scheme + 3);
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class RedisPoolCliTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(redis_.Started()); }

    std::string ListFile(const std::vector<std::string>& lines) {
        return WriteListFile(dir_, lines);
    }
    std::vector<std::string> Keep(const std::string& pool, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"keep",      "--store",    pool, "--url",
                                              page_.Url(), "--interval", "1h", "--quiet"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    // The records of the pool on Redis, every state.
    std::vector<pool::PoolRecord> Records() {
        const auto store = pool::OpenPoolStore(redis_.Url(), pool::StoreAccess::kRead);
        pool::ListFilter every;
        every.state.reset();
        return store->List(every, WallNowMs());
    }
    int Checked() {
        int checked = 0;
        for (const pool::PoolRecord& record : Records()) {
            checked += record.lastCheckedMs ? 1 : 0;
        }
        return checked;
    }
    Ran Get(int port, const std::string& path) {
        return Shell("curl -sS --max-time 5 -w '\\n%{http_code}' 'http://127.0.0.1:" +
                     std::to_string(port) + path + "'");
    }

    RedisServer redis_;
    TempDir dir_;
    LoopbackHttpServer page_{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
};

TEST_F(RedisPoolCliTest, TwoShardKeepersAndAServerGiveTheLiveSetOfOneKeeperOnAFile) {
    // Proxies that answer, that fail with a 503, and that refuse: twenty, so that each of two
    // shards holds some whatever ports they got.
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
    std::vector<std::string> lines;
    for (int i = 0; i < 11; ++i) {
        servers.push_back(std::make_unique<LoopbackHttpServer>([i](const RecordedRequest&) {
            return i < 8 ? Reply::Page(testing_support::kFeaturePageUtf8)
                         : Reply::Page("busy", {}, 503, "Service Unavailable");
        }));
        lines.push_back(Address(servers.back()->Port()));
    }
    // Held for the whole test: a port only found free could be taken meanwhile by another
    // test's page, and pass.
    std::vector<std::unique_ptr<testing_support::RefusingLoopbackPort>> refusing;
    for (int i = 0; i < 9; ++i) {
        refusing.push_back(std::make_unique<testing_support::RefusingLoopbackPort>());
        lines.push_back(Address(refusing.back()->Port()));
    }
    const std::string list = ListFile(lines);

    const std::string file = dir_.File("pool.db");
    ASSERT_EQ(RunCli({"pool", "add", file, list}).exitCode, 0);
    const Outcome single = RunCli(Keep(file), [&](pid_t keeper) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                return RunCli({"pool", "stats", file}).out.find("\nnew: 0\n") != std::string::npos;
            },
            30s));
        ::kill(keeper, SIGTERM);
    });
    ASSERT_EQ(single.exitCode, 0) << single.err;
    const std::vector<std::string> fromFile = SortedProxies(RunCli({"pool", "list", file}).out);
    ASSERT_EQ(fromFile.size(), 8U);

    const Outcome added = RunCli({"pool", "add", "--store", redis_.Url(), list});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out,
              "added 20, already there 0, retired and checked anew 0, unusable lines 0\n");
    const int api = FreeLoopbackPort();
    std::string served;
    Outcome second;
    const Outcome first = RunCli(Keep(redis_.Url(), {"--shard", "0/2"}), [&](pid_t one) {
        second = RunCli(Keep(redis_.Url(), {"--shard", "1/2"}), [&](pid_t two) {
            const Outcome server = RunCli(
                {"serve", "--store", redis_.Url(), "--api", std::to_string(api)}, [&](pid_t s) {
                    EXPECT_TRUE(WaitUntil(
                        [&] {
                            served = Get(api, "/proxies?format=txt").out;
                            return Checked() == 20 &&
                                   SortedProxies(served).size() == fromFile.size() + 1;
                        },
                        30s))
                        << served;
                    ::kill(s, SIGTERM);
                });
            EXPECT_EQ(server.exitCode, 0) << server.err;
            ::kill(two, SIGTERM);
        });
        ::kill(one, SIGTERM);
    });
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;
    std::vector<std::string> fromRedis = SortedProxies(served);
    std::erase(fromRedis, "200"); // the status curl adds
    EXPECT_EQ(fromRedis, fromFile);
    EXPECT_EQ(SortedProxies(RunCli({"pool", "list", "--store", redis_.Url()}).out), fromFile);

    // Each keeper checked its own part, and no proxy twice.
    int checks = 0;
    for (const pool::PoolRecord& record : Records()) {
        checks += record.uptime.Checks(pool::UptimeRings::kHour, WallNowMs());
    }
    EXPECT_EQ(checks, 20);
}

// Holds a loopback port that a stopped server left, answering nothing: whoever connects is
// closed on at once, and counted.
class PortHolder {
public:
    explicit PortHolder(int port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 16) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Bound() const { return bound_; }
    // Waits up to `timeout` for a connection, and closes it.
    bool Accepted(std::chrono::milliseconds timeout) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection >= 0) {
            ::close(connection);
        }
        return connection >= 0;
    }

private:
    int fd_;
    bool bound_ = false;
};

// Proxies that hold every check until the test lets them answer.
class HeldProxies {
public:
    explicit HeldProxies(int count) {
        for (int i = 0; i < count; ++i) {
            servers_.push_back(std::make_unique<LoopbackHttpServer>([this](const RecordedRequest&) {
                std::unique_lock lock(mutex_);
                ++waiting_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return open_; });
                return Reply::Page(testing_support::kFeaturePageUtf8);
            }));
        }
    }
    ~HeldProxies() { Open(); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& server : servers_) {
            lines.push_back(Address(server->Port()));
        }
        return lines;
    }
    bool AllWaiting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [this] { return waiting_ == servers_.size(); });
    }
    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t waiting_ = 0;
    bool open_ = false;
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers_;
};

TEST_F(RedisPoolCliTest, AKeeperHoldsItsResultsWhileRedisIsAwayAndWritesThemWhenItIsBack) {
    struct Case {
        std::string buffer;
        int written;
        int dropped;
        std::string database; // a pool of its own
    };
    for (const Case& c : {Case{"100000", 10, 0, "1"}, Case{"4", 4, 6, "2"}}) {
        SCOPED_TRACE("--store-buffer " + c.buffer);
        HeldProxies proxies(10);
        const std::string pool = redis_.Url() + "/" + c.database;
        const Outcome added = RunCli({"pool", "add", "--store", pool, ListFile(proxies.Lines())});
        ASSERT_EQ(added.exitCode, 0) << added.err;
        const Outcome kept = RunCli(Keep(pool, {"--store-buffer", c.buffer}), [&](pid_t keeper) {
            // Every check is under way: Redis goes, then the proxies answer.
            ASSERT_TRUE(proxies.AllWaiting());
            redis_.Stop();
            {
                // The keeper finds the store gone when it writes the results, then looks for it
                // again: Redis comes back once it has.
                PortHolder away(redis_.Port());
                ASSERT_TRUE(away.Bound());
                proxies.Open();
                ASSERT_TRUE(away.Accepted(20s)) << "the keeper looks for its store again";
            }
            ASSERT_TRUE(redis_.Start());
            // The held results land; the proxies whose results were dropped are still due,
            // and are checked again.
            EXPECT_TRUE(WaitUntil(
                [&] {
                    try {
                        const auto store = pool::OpenPoolStore(pool, pool::StoreAccess::kRead);
                        return store->StateCounts()[static_cast<int>(pool::PoolState::kLive)] == 10;
                    } catch (const pool::PoolError&) {
                        return false; // still loading its data
                    }
                },
                20s));
            ::kill(keeper, SIGTERM);
        });
        EXPECT_EQ(kept.exitCode, 0) << kept.err;
        EXPECT_NE(kept.err.find("the store failed"), std::string::npos) << kept.err;
        EXPECT_NE(kept.err.find("holding at most " + c.buffer + " results"), std::string::npos)
            << kept.err;
        EXPECT_NE(kept.err.find("wrote " + std::to_string(c.written) + " held results"),
                  std::string::npos)
            << kept.err;
        EXPECT_NE(kept.err.find("dropped " + std::to_string(c.dropped) + "\n"), std::string::npos)
            << kept.err;
    }
}

TEST_F(RedisPoolCliTest, AServerHandsOutItsLastSnapshotForItsGraceThenAnswers503) {
    LoopbackHttpServer proxy{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
    ASSERT_EQ(RunCli({"pool", "add", "--store", redis_.Url(), ListFile({Address(proxy.Port())})})
                  .exitCode,
              0);
    const Outcome kept = RunCli(Keep(redis_.Url()), [&](pid_t keeper) {
        EXPECT_TRUE(WaitUntil([&] { return Checked() == 1; }, 20s));
        ::kill(keeper, SIGTERM);
    });
    ASSERT_EQ(kept.exitCode, 0) << kept.err;

    const int api = FreeLoopbackPort();
    const int gateway = FreeLoopbackPort();
    const Outcome served = RunCli(
        {"serve", "--store", redis_.Url(), "--api", std::to_string(api), "--gateway",
         std::to_string(gateway), "--store-grace", "2s"},
        [&](pid_t server) {
            ASSERT_TRUE(WaitUntil([&] { return Get(api, "/health").ok; }, 10s));
            const std::string through = "curl -sS --max-time 5 -o /dev/null -w '%{http_code}' -x "
                                        "http://127.0.0.1:" +
                                        std::to_string(gateway) + " " + page_.Url();
            EXPECT_EQ(Shell(through).out, "200");
            redis_.Stop();
            // The snapshot still serves while the grace lasts...
            const Ran during = Get(api, "/proxies?format=txt");
            EXPECT_NE(during.out.find(Address(proxy.Port())), std::string::npos) << during.out;
            EXPECT_TRUE(during.out.ends_with("\n200")) << during.out;
            // ...then the API and the gateway answer 503, and health says why.
            EXPECT_TRUE(WaitUntil(
                [&] { return Get(api, "/proxies?format=txt").out.ends_with("\n503"); }, 10s));
            EXPECT_EQ(Shell(through).out, "503");
            // Both say the grace that was set.
            const std::string told = "the pool's store has not answered for over 2 seconds";
            EXPECT_NE(Get(api, "/stats").out.find(told), std::string::npos);
            EXPECT_NE(Shell("curl -sS --max-time 5 -x http://127.0.0.1:" + std::to_string(gateway) +
                            " " + page_.Url())
                          .out.find(told),
                      std::string::npos);
            const Ran health = Get(api, "/health");
            EXPECT_NE(health.out.find("store-unreadable"), std::string::npos) << health.out;
            EXPECT_TRUE(health.out.ends_with("\n503")) << health.out;
            // Redis back: served again.
            ASSERT_TRUE(redis_.Start());
            EXPECT_TRUE(WaitUntil(
                [&] { return Get(api, "/proxies?format=txt").out.ends_with("\n200"); }, 10s));
            EXPECT_EQ(Shell(through).out, "200");
            ::kill(server, SIGTERM);
        });
    EXPECT_EQ(served.exitCode, 0) << served.err;
}

// Scripts flushed from Redis are loaded again at once; a pool flushed away is told on standard
// error and by health, and nothing makes its keys again until pool add has made it anew.
TEST_F(RedisPoolCliTest, FlushedScriptsAreLoadedAgainAndAFlushedPoolIsTold) {
    ASSERT_EQ(RunCli({"pool", "add", "--store", redis_.Url(), ListFile({Address(page_.Port())})})
                  .exitCode,
              0);
    const std::string cli = "redis-cli -p " + std::to_string(redis_.Port()) + " ";
    const int api = FreeLoopbackPort();
    const auto lastChecked = [&]() -> std::int64_t {
        const std::vector<pool::PoolRecord> records = Records();
        return records.empty() ? 0 : records.front().lastCheckedMs.value_or(0);
    };
    const Outcome kept = RunCli(
        {"keep", "--store", redis_.Url(), "--url", page_.Url(), "--interval", "1s", "--quiet",
         "--api", std::to_string(api)},
        [&](pid_t keeper) {
            ASSERT_TRUE(WaitUntil([&] { return lastChecked() > 0; }, 20s));
            ASSERT_TRUE(Shell(cli + "script flush").ok);
            const std::int64_t before = lastChecked();
            EXPECT_TRUE(WaitUntil([&] { return lastChecked() > before; }, 10s))
                << "the keeper checks on after SCRIPT FLUSH";
            EXPECT_TRUE(Get(api, "/health").out.ends_with("\n200"));

            ASSERT_TRUE(Shell(cli + "flushdb").ok);
            const std::string gone = "the pool is gone from redis://" + Address(redis_.Port());
            EXPECT_TRUE(WaitUntil(
                [&] {
                    const Ran health = Get(api, "/health");
                    return health.out.ends_with("\n503") &&
                           health.out.find(gone) != std::string::npos;
                },
                10s))
                << Get(api, "/health").out;
            // Cycles go on being held: no key of the pool comes back by itself.
            std::this_thread::sleep_for(2s);
            EXPECT_EQ(Shell(cli + "--scan").out, "");

            ASSERT_EQ(
                RunCli({"pool", "add", "--store", redis_.Url(), ListFile({Address(page_.Port())})})
                    .exitCode,
                0);
            EXPECT_TRUE(WaitUntil([&] { return lastChecked() > 0; }, 10s));
            EXPECT_TRUE(WaitUntil([&] { return Get(api, "/health").out.ends_with("\n200"); }, 10s));
            ::kill(keeper, SIGTERM);
        });
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(kept.err.find("NOSCRIPT"), std::string::npos) << kept.err;
    EXPECT_NE(kept.err.find("the pool is gone from redis://"), std::string::npos) << kept.err;
}

TEST_F(RedisPoolCliTest, AUrlThatLeadsToNoUsableRedisIsToldBeforeAnyCheck) {
    RedisServer locked("s3cret");
    ASSERT_TRUE(locked.Started());
    LoopbackHttpServer proxy{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
    ASSERT_EQ(RunCli({"pool", "add", "--store", "redis://:s3cret@" + Address(locked.Port()),
                      ListFile({Address(proxy.Port())})})
                  .exitCode,
              0);
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string message;
    };
    // A port of another service, which greets first as SSH does.
    LoopbackTcpServer ssh{[&ssh](int fd) {
        const std::string greeting = "SSH-2.0-OpenSSH_9.2\r\n";
        if (::write(fd, greeting.data(), greeting.size()) > 0) {
            ssh.WaitForCloseOrStop(fd, -1);
        }
    }};
    const std::string wrong = "redis://:wrong@" + Address(locked.Port());
    const std::string other = "redis://" + Address(ssh.Port());
    const std::vector<Case> cases = {
        {"keep, wrong password", Keep(wrong), "refused the login"},
        {"keep, another service", Keep(other), "does not answer as Redis does"},
        {"keep, no login", Keep("redis://" + Address(locked.Port())), "asks for a login"},
        {"keep, a file and shards",
         {"keep", dir_.File("pool.db"), "--url", page_.Url(), "--shard", "0/2"},
         "shards share a pool on Redis"},
        {"serve, wrong password",
         {"serve", "--store", wrong, "--api", std::to_string(FreeLoopbackPort())},
         "refused the login"},
        {"list, another service",
         {"pool", "list", "--store", other},
         "does not answer as Redis does"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunCli(c.arguments);
        EXPECT_EQ(outcome.exitCode, 2) << c.name << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.name << ": " << outcome.err;
        EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos) << c.name;
    }
    EXPECT_TRUE(proxy.Requests().empty()) << "nothing was checked";
    EXPECT_TRUE(page_.Requests().empty());

    struct Usage {
        std::vector<std::string> arguments;
        std::string message;
    };
    for (const Usage& u : std::vector<Usage>{
             {{"keep", "--store", "redis://" + Address(locked.Port()), "--shard", "2/2", "--url",
               page_.Url()},
              "--shard takes I/N"},
             {{"keep", "--store", "redis://" + Address(locked.Port()), "--shard", "0/257", "--url",
               page_.Url()},
              "N at most 256"},
             {{"pool", "list", dir_.File("pool.db"), "--store",
               "redis://" + Address(locked.Port())},
              "the pool is given twice"},
             {{"pool", "list"}, "which pool?"},
             {{"pool", "add", "--store", "redis://" + Address(locked.Port())}, "which list?"},
             {{"serve", "--store", "redis://x", "--api", "1"}, "names the port"},
         }) {
        const Outcome outcome = RunCli(u.arguments);
        EXPECT_NE(outcome.exitCode, 0) << u.message;
        EXPECT_NE(outcome.err.find(u.message), std::string::npos) << outcome.err;
    }
}

} // namespace
} // namespace pv::cli
