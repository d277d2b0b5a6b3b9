// The pool's gateway through the built program: real clients (curl, Python's requests)
// through upstreams of each kind, rotation and sticky sessions, the next upstream after one
// that fails, hostile clients beside good ones.
#include "cli/gateway_fixture.h"
#include "judge/judge_server.h"
#include "pool/sqlite_pool_store.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/proxy_servers.h"
#include "support/socks_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <atomic>
#include <csignal>
#include <set>
#include <thread>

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

// Four upstreams, one of each kind: an HTTP proxy, a SOCKS5 proxy with a login, an HTTPS proxy and
// a SOCKS4 server; every client below must reach the page through whichever of them the gateway
// picks.
TEST_F(GatewayTest, CarriesEveryKindOfClientThroughEveryKindOfUpstream) {
    testing_support::Squid squid;
    testing_support::Microsocks socks5("user", "pw");
    testing_support::HttpsProxy https;
    testing_support::LoopbackSocksServer socks4(
        testing_support::LoopbackSocksServer::Behaviour::kSocks4);
    ASSERT_TRUE(squid.Started() && socks5.Started() && https.Started());
    // The X-Proxy-Upstream header names an upstream as bare host:port, with no scheme or login, so
    // the expected set holds the plain addresses while the pool is given the prefixed forms.
    const std::set<std::string> upstreams = {squid.Address(), socks5.Address(), https.Address(),
                                             socks4.Address()};
    KeepUntilLive({squid.Address(), "socks5://user:pw@" + socks5.Address(),
                   "https://" + https.Address(), "socks4a://" + socks4.Address()});
    // The page is served over TLS with its own CA file, so curl can verify it only if the gateway
    // passes the tunnelled bytes through unchanged.
    testing_support::TlsFileServer tls(testing_support::kFeaturePageUtf8);
    ASSERT_TRUE(tls.Started());

    Serve({}, [&](int port) {
        const std::string gateway = "127.0.0.1:" + std::to_string(port);
        // A new upstream for every request: each of the four in turn.
        std::set<std::string> used;
        // Eight requests over four upstreams is two full turns; the set comparison passes only
        // when all four were used, whatever the order.
        for (int i = 0; i < 8; ++i) {
            const Ran fetched = Fetch("-x http://" + gateway);
            EXPECT_NE(fetched.out.find(testing_support::kFeatureUtf8), std::string::npos)
                << fetched.out;
            used.insert(HeaderIn(fetched.out, "X-Proxy-Upstream"));
        }
        EXPECT_EQ(used, upstreams);

        // --socks5-hostname leaves name resolution to the gateway, while --socks5 sends an address
        // already resolved; both forms of a SOCKS5 request must be served.
        const Ran socks = Fetch("--socks5-hostname " + gateway);
        EXPECT_NE(socks.out.find(testing_support::kFeatureUtf8), std::string::npos) << socks.out;
        const Ran socksByAddress = Fetch("--socks5 " + gateway);
        EXPECT_NE(socksByAddress.out.find(testing_support::kFeatureUtf8), std::string::npos)
            << socksByAddress.out;

        // HTTPS goes through a tunnel: the page's own certificate reaches the client, and the
        // CONNECT answer names the upstream.
        for (int i = 0; i < 4; ++i) {
            // With -v, curl prints the CONNECT answer's headers with a "< " prefix, which is what
            // the second check looks for.
            const Ran secure =
                Shell("curl -sS -v --max-time 10 --cacert " + tls.CaFile() + " -x http://" +
                      gateway + " https://127.0.0.1:" + std::to_string(tls.Port()) + "/page.html");
            EXPECT_NE(secure.out.find(testing_support::kFeatureUtf8), std::string::npos)
                << secure.out;
            EXPECT_NE(secure.out.find("< X-Proxy-Upstream: 127.0.0.1:"), std::string::npos)
                << secure.out;
        }

        // Python's requests, through the gateway as its HTTP proxy.
        const Ran python =
            Shell("python3 -c \"import requests; a = requests.get('" + page_.Url() +
                  "', proxies={'http': 'http://" + gateway +
                  "'}, timeout=10); print(a.status_code, a.headers['X-Proxy-Upstream']); "
                  "print(a.content.decode())\"");
        EXPECT_TRUE(python.ok) << python.out;
        // rfind at position 0 is a prefix test: the first printed line must start with status 200
        // and an upstream on loopback.
        EXPECT_EQ(python.out.rfind("200 127.0.0.1:", 0), 0U) << python.out;
        EXPECT_NE(python.out.find(testing_support::kFeatureUtf8), std::string::npos);

        // A sticky session keeps its upstream, by login or by header; another gets its own.
        for (const std::string& session :
             {std::string("-x http://session-a1:x@") + gateway,
              std::string("-H 'X-Proxy-Session: b2' -x http://") + gateway}) {
            // The session name travels either as the proxy login's user (session-a1) or in the
            // X-Proxy-Session header; each of the two sessions fills its own set.
            std::set<std::string> held;
            for (int i = 0; i < 4; ++i) {
                const Ran fetched = Fetch(session);
                EXPECT_NE(fetched.out.find(testing_support::kFeatureUtf8), std::string::npos)
                    << session << fetched.out;
                held.insert(HeaderIn(fetched.out, "X-Proxy-Upstream"));
            }
            // All four requests of one session must report the same upstream, so the set has
            // exactly one member.
            EXPECT_EQ(held.size(), 1U) << session;
        }
    });
}

// Through SOCKS5 the answer is the page's own: the judge page tells the upstreams apart by
// the address each comes from.
TEST_F(GatewayTest, ASocksSessionKeepsItsUpstream) {
    testing_support::Microsocks first("", "", false, "127.0.0.2");
    testing_support::Microsocks second("", "", false, "127.0.0.3");
    ASSERT_TRUE(first.Started() && second.Started());
    KeepUntilLive({"socks5://" + first.Address(), "socks5://" + second.Address()});
    judge::JudgeServer judgePage(judge::JudgeServerOptions{.listen = {"127.0.0.1", 0}}, nullptr);
    std::string error;
    // Port 0 takes any free port; Listen must succeed before the port is read and before the
    // serving thread starts.
    ASSERT_TRUE(judgePage.Server().Listen(error)) << error;
    std::thread judging([&] { judgePage.Server().Serve(); });
    Serve({}, [&](int port) {
        const auto exits = [&](const std::string& login) {
            std::set<std::string> seen;
            for (int i = 0; i < 4; ++i) {
                const Ran page = Shell("curl -sS --max-time 5 --socks5-hostname " + login +
                                       "127.0.0.1:" + std::to_string(port) + " http://127.0.0.1:" +
                                       std::to_string(judgePage.Server().Port()) + "/");
                // When the REMOTE_ADDR line is missing, the whole output goes into the set, so a
                // failed fetch shows up as an extra, readable member.
                const std::size_t at = page.out.find("REMOTE_ADDR = ");
                seen.insert(at == std::string::npos
                                ? page.out
                                : page.out.substr(at, page.out.find('\n', at) - at));
            }
            return seen;
        };
        // Without a login the four requests rotate over both servers, so both addresses appear.
        EXPECT_EQ(exits(""),
                  (std::set<std::string>{"REMOTE_ADDR = 127.0.0.2", "REMOTE_ADDR = 127.0.0.3"}));
        // With a session login every request leaves from one and the same address.
        EXPECT_EQ(exits("session-s1:x@").size(), 1U);
    });
    // Stop lets Serve return so the thread can be joined; a std::thread still joinable when
    // destroyed calls std::terminate.
    judgePage.Server().Stop();
    judging.join();
}

// Two upstreams, so a rotation every three requests goes A, A, A, B, B, B; the checks below trace
// exactly that.
TEST_F(GatewayTest, RotatesEveryNRequestsAndKeepsToItsFilters) {
    testing_support::Squid squid;
    testing_support::Microsocks socks5;
    ASSERT_TRUE(squid.Started() && socks5.Started());
    KeepUntilLive({squid.Address(), "socks5://" + socks5.Address()});
    Serve({"--rotate", "3"}, [&](int port) {
        std::vector<std::string> order;
        for (int i = 0; i < 6; ++i) {
            order.push_back(
                HeaderIn(Fetch("-x 127.0.0.1:" + std::to_string(port)).out, "X-Proxy-Upstream"));
        }
        EXPECT_EQ(order[0], order[1]);
        EXPECT_EQ(order[1], order[2]);
        EXPECT_NE(order[2], order[3]);
        EXPECT_EQ(order[3], order[5]);
    });
    // Only the SOCKS5 upstream passes the filter, so each of the three requests must report its
    // address.
    Serve({"--only-protocol", "socks5"}, [&](int port) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(
                HeaderIn(Fetch("-x 127.0.0.1:" + std::to_string(port)).out, "X-Proxy-Upstream"),
                socks5.Address());
        }
    });
    // When no upstream matches the filter, the gateway answers 503 instead of using one that
    // doesn't.
    Serve({"--only-country", "DE"}, [&](int port) {
        const Ran none = Fetch("-x 127.0.0.1:" + std::to_string(port));
        EXPECT_NE(none.out.find("HTTP/1.1 503 Service Unavailable"), std::string::npos) << none.out;
    });
}

TEST_F(GatewayTest, TriesTheNextUpstreamWhenOneFailsAndRecordsWhatItSaw) {
    testing_support::Squid squid;
    ASSERT_TRUE(squid.Started());
    // The flag is read on the test server's own thread, hence atomic.
    std::atomic<bool> silent{false};
    LoopbackHttpServer turnsSilent([&](const RecordedRequest&) {
        return silent.load() ? Reply::Stall() : Reply::Page(testing_support::kFeaturePageUtf8);
    });
    LoopbackHttpServer goesAway(
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); });
    const std::string silentOne = "127.0.0.1:" + std::to_string(turnsSilent.Port());
    const std::string refusingOne = "127.0.0.1:" + std::to_string(goesAway.Port());
    // Both test servers answer while the pool is made live; only afterwards does one start
    // stalling and the other stop, so they enter the pool in working order and then fail.
    KeepUntilLive({squid.Address(), silentOne, refusingOne});
    silent.store(true);
    goesAway.Stop();

    // One try: what the failing upstreams do reaches the client as 502 or 504.
    Serve({"--max-tries", "1", "--upstream-timeout", "1s"}, [&](int port) {
        // With one try each, at least one of three requests meets a failing upstream, stalling
        // past the 1s timeout or refusing; the status line is cut at the first '\r'.
        std::set<std::string> statuses;
        for (int i = 0; i < 3; ++i) {
            const Ran fetched = Fetch("-x 127.0.0.1:" + std::to_string(port));
            statuses.insert(fetched.out.substr(0, fetched.out.find('\r')));
        }
        EXPECT_TRUE(statuses.contains("HTTP/1.1 502 Bad Gateway") ||
                    statuses.contains("HTTP/1.1 504 Gateway Timeout"))
            << *statuses.begin();
    });
    // Three tries: every request reaches the page, through the one upstream that works.
    Serve({"--max-tries", "3", "--upstream-timeout", "1s"}, [&](int port) {
        // With three tries, a request that first lands on a failing upstream moves on, so all four
        // end at squid.
        for (int i = 0; i < 4; ++i) {
            const Ran fetched = Fetch("-x 127.0.0.1:" + std::to_string(port));
            EXPECT_NE(fetched.out.find(testing_support::kFeatureUtf8), std::string::npos)
                << fetched.out;
            EXPECT_EQ(HeaderIn(fetched.out, "X-Proxy-Upstream"), squid.Address());
        }
    });
    // What the gateway saw is in the pool's history, as a check's result would be: the
    // failing ones are due for a check at once, which a keeper would make.
    pool::SqlitePoolStore store(pool_, pool::SqlitePoolStore::Access::kRead);
    pool::ListFilter all;
    // Clearing the state filter lists records in every state.
    all.state.reset();
    for (const pool::PoolRecord& record : store.List(all, WallNowMs())) {
        const std::string address = record.proxy.host + ":" + record.proxy.port;
        if (address == squid.Address()) {
            EXPECT_EQ(record.standing.state, pool::PoolState::kLive);
            // The working upstream stays live, with at least two checks counted in the hour ring.
            EXPECT_GE(record.uptime.Checks(pool::UptimeRings::kHour, WallNowMs()), 2);
        } else {
            // The failing ones carry a reason that starts with the gateway's prefix, again a
            // prefix test through rfind at 0.
            EXPECT_EQ(record.lastReason.rfind("through the gateway: ", 0), 0U)
                << address << ": " << record.lastReason;
            // dueAtMs at or before now means the record is due for a check immediately.
            EXPECT_LE(record.dueAtMs, WallNowMs()) << address;
        }
    }
}

TEST_F(GatewayTest, ClientsLogInWithALoginFileWhichOffLoopbackIsNeeded) {
    testing_support::Squid squid;
    ASSERT_TRUE(squid.Started());
    KeepUntilLive({squid.Address()});
    // Listening on all interfaces without a login file is refused at start, with exit code 2.
    const Outcome open = RunCli({"serve", pool_, "--gateway", "0.0.0.0:8080"});
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.err.find("it needs --gateway-login-file"), std::string::npos) << open.err;
    // A line without a colon is rejected, and the error names its line number.
    WriteBytes(dir_.File("bad-logins"), "alice\n");
    const Outcome bad = RunCli({"serve", pool_, "--gateway", "0.0.0.0:8080", "--gateway-login-file",
                                dir_.File("bad-logins")});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("line 1 is not user:password"), std::string::npos) << bad.err;

    // The '#' line is taken as a comment, so the file is accepted with alice on its second line.
    WriteBytes(dir_.File("logins"), "# who may use the gateway\nalice:s3cret\n");
    Serve({"--gateway-login-file", dir_.File("logins")}, [&](int port) {
        const std::string gateway = "127.0.0.1:" + std::to_string(port);
        struct Case {
            std::string options;
            bool served;
        };
        // Without credentials or with a wrong password nothing is served; alice-session-7 shows
        // that a session suffix on the user name still logs in as alice; SOCKS5 logins are checked
        // against the same file.
        const std::vector<Case> cases = {
            {"-x http://" + gateway, false},
            {"-x http://alice:wrong@" + gateway, false},
            {"-x http://alice:s3cret@" + gateway, true},
            {"-x http://alice-session-7:s3cret@" + gateway, true},
            {"--socks5-hostname " + gateway, false},
            {"--socks5-hostname alice:wrong@" + gateway, false},
            {"--socks5-hostname alice:s3cret@" + gateway, true},
        };
        for (const Case& test : cases) {
            const Ran fetched = Fetch(test.options);
            EXPECT_EQ(fetched.out.find(testing_support::kFeatureUtf8) != std::string::npos,
                      test.served)
                << test.options << ": " << fetched.out;
        }
        // A missing login is refused with an HTTP 407 and a Basic challenge.
        const Ran refused = Fetch("-x http://" + gateway);
        EXPECT_NE(refused.out.find("HTTP/1.1 407 Proxy Authentication Required"), std::string::npos)
            << refused.out;
        EXPECT_NE(refused.out.find("Proxy-Authenticate: Basic"), std::string::npos);
    });
}

} // namespace
} // namespace pv::cli
