// The gateway keeps to its word with hostile clients and with real ones: every request on a
// connection is read and answered in its turn, a site that is down costs no proxy its
// standing, each upstream gets its own time, and names, lengths and destinations that could
// be abused reach no upstream.
#include "cli/gateway_fixture.h"
#include "support/proxy_servers.h"

#include <atomic>
#include <thread>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::SendAll;
using testing_support::WaitUntil;
using testing_support::WriteBytes;

// The reasons the pool holds for its proxies, by host:port.
std::map<std::string, std::string> LastReasons(const std::string& pool) {
    pool::SqlitePoolStore store(pool, pool::SqlitePoolStore::Access::kRead);
    pool::ListFilter all;
    all.state.reset();
    std::map<std::string, std::string> reasons;
    for (const pool::PoolRecord& record : store.List(all, WallNowMs())) {
        reasons[record.proxy.host + ":" + record.proxy.port] = record.lastReason;
    }
    return reasons;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A SOCKS5 greeting without a login and a CONNECT to the name `host`, port 80.
std::string SocksConnectByName(const std::string& host) {
    std::string bytes = {5, 1, 0, 5, 1, 0, 3};
    bytes += static_cast<char>(host.size());
    bytes += host;
    bytes += std::string{0, 80};
    return bytes;
}

class GatewaySoundTest : public GatewayTest {
protected:
    LoopbackHttpServer site_{[](const RecordedRequest& request) {
        return Reply::Page("page of " + request.requestLine + "\n");
    }};
};

TEST_F(GatewaySoundTest, EveryRequestOnAConnectionIsReadAndAnsweredInItsTurn) {
    testing_support::Tinyproxy tinyproxy;
    testing_support::Microsocks socks5;
    ASSERT_TRUE(tinyproxy.Started() && socks5.Started());
    KeepUntilLive({tinyproxy.Address(), "socks5://" + socks5.Address()});
    Serve({}, [&](int port) {
        const std::string gateway = "http://127.0.0.1:" + std::to_string(port);
        // curl reuses its connection: the second request of each pair must go out as a
        // request of its own, without the gateway's login.
        for (int i = 0; i < 2; ++i) {
            const Ran both =
                Shell("curl -sS --max-time 10 -D - -x " + gateway + " -U user:secret " +
                      site_.Url("/one") + " " + site_.Url("/two"));
            EXPECT_EQ(Count(both.out, "page of GET /one HTTP/1.1"), 1U) << both.out;
            EXPECT_EQ(Count(both.out, "page of GET /two HTTP/1.1"), 1U) << both.out;
        }
        // Python's requests keeps its connections: none of its requests is lost.
        const Ran session = Shell(
            "python3 -c \"import requests\ns = requests.Session()\nok = 0\nfor i in range(40):\n"
            "    ok += s.get('" +
            site_.Url("/s") + "', proxies={'http': '" + gateway +
            "'}, timeout=10).status_code == 200\nprint('ok', ok)\"");
        EXPECT_NE(session.out.find("ok 40"), std::string::npos) << session.out;

        // Two requests in one write: each is answered, in turn.
        const int fd = ConnectLoopback(port);
        const std::string host = "127.0.0.1:" + std::to_string(site_.Port());
        ASSERT_TRUE(SendAll(
            fd, "GET http://" + host + "/first HTTP/1.1\r\nHost: " + host + "\r\n\r\nGET http://" +
                    host + "/second HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
        const std::string answer = ReadToEnd(fd);
        ::close(fd);
        EXPECT_EQ(Count(answer, "HTTP/1.1 200"), 2U) << answer;
        EXPECT_LT(answer.find("page of GET /first"), answer.find("page of GET /second")) << answer;
    });
    for (const RecordedRequest& request : site_.Requests()) {
        EXPECT_EQ(request.requestLine.rfind("GET /", 0), 0U) << request.requestLine;
        EXPECT_TRUE(request.Values("Proxy-Authorization").empty()) << request.requestLine;
    }
}

TEST_F(GatewaySoundTest, ASiteThatIsDownCostsNoProxyItsStanding) {
    testing_support::Squid squid;
    ASSERT_TRUE(squid.Started());
    // An HTTP proxy that passes its checks but reaches nothing else.
    const std::string checkLine = "GET " + page_.Url() + " ";
    LoopbackHttpServer noTunnels([&](const RecordedRequest& request) {
        return request.requestLine.rfind(checkLine, 0) == 0
                   ? Reply::Page(testing_support::kFeaturePageUtf8)
                   : Reply::Page("cannot reach it\n", {}, 502, "Bad Gateway");
    });
    const std::string noTunnelsAddress = "127.0.0.1:" + std::to_string(noTunnels.Port());
    KeepUntilLive({squid.Address(), noTunnelsAddress});
    const int closedPort = testing_support::FreeLoopbackPort();
    const std::string deadSite = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    Serve({"--max-tries", "2"}, [&](int port) {
        const std::string gateway = "127.0.0.1:" + std::to_string(port);
        // The dead site through every way in: no upstream reaches it, and the client hears so.
        for (int i = 0; i < 4; ++i) {
            const Ran tunnel = Fetch("-p -x http://" + gateway, deadSite);
            EXPECT_NE(tunnel.out.find(" 502 "), std::string::npos) << tunnel.out;
            const Ran socks = Fetch("--socks5 " + gateway, deadSite);
            EXPECT_FALSE(socks.ok);
            const Ran plain = Fetch("-x http://" + gateway, deadSite);
            EXPECT_NE(plain.out.find("HTTP/1.1 50"), std::string::npos) << plain.out;
        }
        EXPECT_EQ(LiveCount(pool_), 2);
        for (const auto& [proxy, reason] : LastReasons(pool_)) {
            EXPECT_EQ(reason.find("through the gateway"), std::string::npos) << proxy << reason;
        }
        // A site squid reaches: the upstream that could not is now at fault, and squid
        // carries the request.
        for (int i = 0; i < 2; ++i) {
            const Ran reached = Fetch("-p -x http://" + gateway);
            EXPECT_NE(reached.out.find(testing_support::kFeatureUtf8), std::string::npos)
                << reached.out;
        }
    });
    const std::map<std::string, std::string> reasons = LastReasons(pool_);
    EXPECT_EQ(reasons.at(noTunnelsAddress), "through the gateway: CONNECT answered 502");
    EXPECT_EQ(reasons.at(squid.Address()).find("through the gateway"), std::string::npos);
}

TEST_F(GatewaySoundTest, EachTryHasItsOwnTimeAndATimeOutIsAnswered) {
    std::atomic<bool> silent{false};
    LoopbackHttpServer turnsSilent([&](const RecordedRequest&) {
        return silent.load() ? Reply::Stall() : Reply::Page(testing_support::kFeaturePageUtf8);
    });
    KeepUntilLive({"127.0.0.1:" + std::to_string(turnsSilent.Port())});
    silent.store(true);
    // Past the ten seconds a client's head may take: the try's own time holds.
    Serve({"--max-tries", "1", "--upstream-timeout", "11s"}, [&](int port) {
        const std::string gateway = "127.0.0.1:" + std::to_string(port);
        Ran plain;
        std::thread plainClient([&] {
            plain = Shell("curl -sS --max-time 20 -D - -o /dev/null -w '%{time_total}' -x " +
                          gateway + " " + site_.Url());
        });
        const Ran tunnel = Fetch("--max-time 20 -p -x http://" + gateway, site_.Url());
        plainClient.join();
        EXPECT_NE(plain.out.find("HTTP/1.1 504 Gateway Timeout"), std::string::npos) << plain.out;
        EXPECT_GE(std::stod(plain.out.substr(plain.out.rfind('\n') + 1)), 10.9) << plain.out;
        EXPECT_NE(tunnel.out.find("HTTP/1.1 504 Gateway Timeout"), std::string::npos) << tunnel.out;
    });
}

TEST_F(GatewaySoundTest, HostileRequestsReachNoUpstream) {
    // An upstream that passes its checks and records all it is sent.
    LoopbackHttpServer upstream(
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); });
    KeepUntilLive({"127.0.0.1:" + std::to_string(upstream.Port())});
    const std::size_t checked = upstream.Requests().size();
    const std::string host = "127.0.0.1:" + std::to_string(site_.Port());
    struct Case {
        const char* what;
        std::string bytes;
        std::string answer; // what the answer begins with
    };
    const std::vector<Case> cases = {
        {"a SOCKS5 name that carries a request",
         SocksConnectByName(host + " HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET http://" + host +
                            "/smuggled"),
         std::string{5, 0, 5, 4}},
        {"a SOCKS5 name with a space", SocksConnectByName("a b"), std::string{5, 0, 5, 4}},
        {"two lengths",
         "POST http://" + host + "/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         "HTTP/1.1 400 Bad Request"},
        {"CONNECT to no host", "CONNECT :80 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    Serve({}, [&](int port) {
        for (const Case& test : cases) {
            const int fd = ConnectLoopback(port);
            ASSERT_TRUE(SendAll(fd, test.bytes)) << test.what;
            const std::string answer = ReadToEnd(fd);
            ::close(fd);
            EXPECT_EQ(answer.substr(0, test.answer.size()), test.answer) << test.what;
        }
    });
    EXPECT_EQ(upstream.Requests().size(), checked);
    EXPECT_EQ(LastReasons(pool_).begin()->second, "");
}

TEST_F(GatewaySoundTest, OffLoopbackTheMachinesOwnAddressesAreRefusedUnlessAllowed) {
    testing_support::Squid squid;
    ASSERT_TRUE(squid.Started());
    KeepUntilLive({squid.Address()});
    WriteBytes(dir_.File("logins"), "alice:s3cret\n");
    const std::vector<std::string> ways = {"-p -x http://alice:s3cret@", "-x http://alice:s3cret@",
                                           "--socks5-hostname alice:s3cret@"};
    const std::string localSite = "http://localhost:" + std::to_string(page_.Port()) + "/";
    for (const bool allowed : {false, true}) {
        std::vector<std::string> options = {"--gateway-login-file", dir_.File("logins")};
        if (allowed) {
            options.push_back("--allow-local-destinations");
        }
        Serve(
            options,
            [&](int port) {
                for (const std::string& way : ways) {
                    for (const std::string& url : {page_.Url(), localSite}) {
                        const Ran fetched = Fetch(way + "127.0.0.1:" + std::to_string(port), url);
                        EXPECT_EQ(fetched.out.find(testing_support::kFeatureUtf8) !=
                                      std::string::npos,
                                  allowed)
                            << way << url << fetched.out;
                        if (!allowed && way[1] != '-') {
                            EXPECT_NE(fetched.out.find("403 Forbidden"), std::string::npos)
                                << way << url << fetched.out;
                        }
                    }
                }
            },
            "0.0.0.0");
    }
}

} // namespace
} // namespace pv::cli
