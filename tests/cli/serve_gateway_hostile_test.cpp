// The gateway under clients that go wrong on purpose: slow and huge heads, bad SOCKS
// greetings, idle connections and half-closed tunnels never stall a good client; and a
// hundred thousand tunnels leave no descriptor open.
#include "cli/gateway_fixture.h"
#include "pool/sqlite_pool_store.h"
#include "support/feature_page.h"
#include "support/fixture_proxies.h"
#include "support/loopback_http_server.h"
#include "support/proxy_servers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using testing_support::FreeLoopbackPort;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::SendAll;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteBytes;

// A SOCKS5 greeting without a login and a CONNECT to 127.0.0.1:`port`.
std::string SocksConnect(int port) {
    std::string bytes = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1};
    bytes += static_cast<char>(port >> 8);
    bytes += static_cast<char>(port & 0xFF);
    return bytes;
}

int OpenDescriptors(pid_t pid) {
    int count = 0;
    if (DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (::readdir(folder) != nullptr) {
            ++count;
        }
        ::closedir(folder);
    }
    return count - 2; // . and ..
}

class GatewayHostileTest : public testing::Test {
protected:
    // Keeps the pool until `line` is live, then serves its gateway while `use` runs.
    void ServeThrough(const std::string& line,
                      const std::function<void(int port, pid_t pid)>& use) {
        WriteBytes(dir_.File("list.txt"), line + "\n");
        ASSERT_EQ(RunCli({"pool", "add", pool_, dir_.File("list.txt")}).exitCode, 0);
        RunCli({"keep", pool_, "--url", page_.Url(), "--quiet"}, [&](pid_t pid) {
            EXPECT_TRUE(WaitUntil(
                [&] {
                    pool::SqlitePoolStore store(pool_, pool::SqlitePoolStore::Access::kRead);
                    return store.StateCounts()[1] == 1;
                },
                20s));
            ::kill(pid, SIGTERM);
        });
        const int port = FreeLoopbackPort();
        const Outcome serve =
            RunCli({"serve", pool_, "--gateway", std::to_string(port)}, [&](pid_t pid) {
                EXPECT_TRUE(WaitUntil(
                    [&] {
                        const int fd = ConnectLoopback(port);
                        ::close(fd);
                        return fd >= 0;
                    },
                    5s));
                use(port, pid);
                ::kill(pid, SIGTERM);
            });
        EXPECT_EQ(serve.exitCode, 0) << serve.err;
    }

    // A page through the gateway, which must come at once.
    void ExpectServedPromptly(int port) {
        const auto start = std::chrono::steady_clock::now();
        const Ran fetched =
            Shell("curl -sS --max-time 5 -x http://127.0.0.1:" + std::to_string(port) + " " +
                  page_.Url());
        EXPECT_NE(fetched.out.find(testing_support::kFeatureUtf8), std::string::npos)
            << fetched.out;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }

    TempDir dir_;
    std::string pool_ = dir_.File("pool.db");
    LoopbackHttpServer page_{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
};

// The upstream answers each tunnelled request at once and reads on until its client closes,
// so a tunnel half closed by the client shows whether the gateway still brings the answer.
bench::FixtureProxies SocksFixture() {
    return bench::FixtureProxies(1, bench::FixtureBehaviour{
                                        .kind = bench::FixtureBehaviour::Kind::kSocks5,
                                        .delayMs = 0,
                                        .niceSteps = 0,
                                    });
}

TEST_F(GatewayHostileTest, HostileClientsNeverStallAGoodOne) {
    const bench::FixtureProxies upstream = SocksFixture();
    ServeThrough("socks5://127.0.0.1:" + std::to_string(upstream.Ports()[0]), [&](int port, pid_t) {
        // Hundreds of clients that connect and say nothing, and one that sends its head a
        // byte at a time.
        std::vector<int> idle;
        for (int i = 0; i < 300; ++i) {
            idle.push_back(ConnectLoopback(port));
        }
        const int slow = ConnectLoopback(port);
        std::atomic<bool> dripping{true};
        std::thread drip([&] {
            for (const char c : std::string("GET http://127.0.0.1/ HTTP/1.1\r\nHost: x\r\n")) {
                if (!dripping.load() || !SendAll(slow, std::string_view(&c, 1))) {
                    return;
                }
                std::this_thread::sleep_for(50ms);
            }
        });
        ExpectServedPromptly(port);

        struct Hostile {
            const char* name;
            std::string bytes;
            std::string answer; // what the gateway answers before it closes
        };
        const std::vector<Hostile> hostile = {
            {"no method it takes", std::string{5, 1, 7}, std::string{5, '\xFF'}},
            {"no method at all", std::string{5, 0}, std::string{5, '\xFF'}},
            {"a request of another version", std::string{5, 1, 0, 4, 1, 0, 1, 1, 2, 3, 4, 0, 80},
             std::string{5, 0}},
            {"a command other than CONNECT", std::string{5, 1, 0, 5, 2, 0, 1, 1, 2, 3, 4, 0, 80},
             std::string{5, 0, 5, 7, 0, 1, 0, 0, 0, 0, 0, 0}},
            {"an address type that is none", std::string{5, 1, 0, 5, 1, 0, 9, 1, 2, 3, 4, 0, 80},
             std::string{5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0}},
            {"SOCKS4, which the gateway does not speak", std::string{4, 1, 0, 80, 1, 2, 3, 4, 0},
             std::string{0, 91, 0, 0, 0, 0, 0, 0}},
            {"a head of a megabyte",
             "GET http://127.0.0.1/ HTTP/1.1\r\nX-Huge: " + std::string(1 << 20, 'x') + "\r\n\r\n",
             "HTTP/1.1 431 Request Header Fields Too Large"},
            {"a page without its host", "GET /page HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 400 Bad Request"},
        };
        for (const Hostile& client : hostile) {
            const int fd = ConnectLoopback(port);
            std::thread sending([&] { SendAll(fd, client.bytes); });
            const std::string answer = ReadToEnd(fd);
            sending.join();
            EXPECT_EQ(answer.substr(0, client.answer.size()), client.answer) << client.name;
            ::close(fd);
        }

        // A tunnel whose client is done sending still brings the whole answer back.
        const int half = ConnectLoopback(port);
        ASSERT_TRUE(SendAll(half, SocksConnect(page_.Port())));
        std::string reply;
        while (reply.size() < 12) {
            const std::string more = ReadToEnd(half, 200ms);
            if (more.empty()) {
                break;
            }
            reply += more;
        }
        ASSERT_EQ(reply.substr(0, 4), std::string({5, 0, 5, 0})) << reply.size();
        ASSERT_TRUE(SendAll(half, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        ::shutdown(half, SHUT_WR);
        EXPECT_NE(ReadToEnd(half).find(testing_support::kFeatureUtf8), std::string::npos);
        ::close(half);

        ExpectServedPromptly(port);
        dripping.store(false);
        drip.join();
        ::close(slow);
        for (const int fd : idle) {
            ::close(fd);
        }
    });
}

TEST_F(GatewayHostileTest, AHundredThousandTunnelsLeaveNoDescriptorOpen) {
    const bench::FixtureProxies fixture = SocksFixture();
    ServeThrough("socks5://127.0.0.1:" + std::to_string(fixture.Ports()[0]),
                 [&](int port, pid_t pid) {
                     ExpectServedPromptly(port);
                     const int before = OpenDescriptors(pid);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
                     // Sanitized, the gateway is several times slower, and the sanitized
                     // fixture has been seen to leave a tunnel's request unanswered now and
                     // then: the plain build counts the hundred thousand.
                     constexpr int kTunnels = 1000;
#else
                     constexpr int kTunnels = 100000;
#endif
                     constexpr int kClients = 16;
                     std::atomic<int> next{0};
                     std::atomic<int> served{0};
                     std::vector<std::thread> clients;
                     for (int c = 0; c < kClients; ++c) {
                         clients.emplace_back([&] {
                             while (next.fetch_add(1) < kTunnels) {
                                 const int fd = ConnectLoopback(port);
                                 if (fd < 0) {
                                     continue;
                                 }
                                 std::string bytes = SocksConnect(80);
                                 bytes += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
                                 std::string got;
                                 if (SendAll(fd, bytes)) {
                                     // The two answers, then the page.
                                     while (got.find("</html>") == std::string::npos) {
                                         char chunk[2048];
                                         const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                                         if (n <= 0) {
                                             break;
                                         }
                                         got.append(chunk, static_cast<std::size_t>(n));
                                     }
                                 }
                                 served += got.find("</html>") != std::string::npos ? 1 : 0;
                                 ::close(fd);
                             }
                         });
                     }
                     for (std::thread& client : clients) {
                         client.join();
                     }
                     EXPECT_EQ(served.load(), kTunnels);
                     // Closing is the gateway's last step of each tunnel: give the
                     // latest a moment.
                     EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors(pid) <= before; }, 5s))
                         << OpenDescriptors(pid) << " open, " << before << " before";
                     ExpectServedPromptly(port);
                 });
}

} // namespace
} // namespace pv::cli
