// Health per site through the built program: a plain answer that bans its upstream is
// retried on the next before the client sees a byte; the pair is passed over until its ban
// ends; clients report bans of tunnels; the proxy's own verdict stays. Clients choose their
// proxies in their login or headers.
#include "cli/gateway_fixture.h"
#include "pool/sqlite_pool_store.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/proxy_servers.h"

#include <set>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::WaitUntil;

// The text contains "captcha", which the first test passes as --ban-pattern, so a page carrying it
// counts as a ban even though it comes with status 200.
constexpr const char* kCaptcha = "<html>Please solve this captcha</html>";

// An HTTP proxy that plays the site itself: it answers each absolute-form request by the host
// it names, through `answer`, and the keeper's checks with the feature page.
class SiteProxy {
public:
    // If `answer` returns nullopt, the feature page is served instead, which is what lets the
    // keeper's checks mark this proxy live.
    explicit SiteProxy(std::function<std::optional<Reply>(const std::string& host)> answer)
        : answer_(std::move(answer)) {}
    std::string Address() const { return "127.0.0.1:" + std::to_string(server_.Port()); }

private:
    Reply Answer(const RecordedRequest& request) {
        // "GET http://HOST:PORT/path HTTP/1.1"
        const std::size_t start = request.requestLine.find("://");
        const std::size_t end = request.requestLine.find_first_of(":/", start + 3);
        const std::string host = start == std::string::npos
                                     ? std::string()
                                     : request.requestLine.substr(start + 3, end - start - 3);
        // nullopt falls through to the feature page, so each lambda below only names the hosts it
        // treats specially.
        if (std::optional<Reply> reply = answer_(host)) {
            return *reply;
        }
        return Reply::Page(testing_support::kFeaturePageUtf8);
    }

    // Declared before server_ so it is built before the server can call Answer, and destroyed
    // after the server stops. The server's callback captures this, so a SiteProxy stays where it
    // was built.
    std::function<std::optional<Reply>(const std::string&)> answer_;
    LoopbackHttpServer server_{[this](const RecordedRequest& request) { return Answer(request); }};
};

// Adds client helpers that go through the gateway's proxy port and its API on api_, and a read of
// the pool store.
class GatewayPerSiteTest : public GatewayTest {
protected:
    // What came of a request for http://HOST:9/ through the gateway.
    struct Got {
        // The first line of curl's output, e.g. "HTTP/1.1 200 OK", without its "\r".
        std::string status;
        // The rest are header values and the body of the one answer the client sees; a retry
        // inside the gateway does not show up as a second answer.
        std::string upstream;
        std::string tries;
        std::string banned;
        std::string body;
    };
    Got Get(int port, const std::string& host, const std::string& headers = {}) {
        const Ran ran =
            Shell("curl -sS --max-time 10 -D - -x http://127.0.0.1:" + std::to_string(port) + " " +
                  headers + " 'http://" + host + ":9/'");
        Got got;
        got.status = ran.out.substr(0, ran.out.find('\r'));
        got.upstream = HeaderIn(ran.out, "X-Proxy-Upstream");
        got.tries = HeaderIn(ran.out, "X-Proxy-Tries");
        got.banned = HeaderIn(ran.out, "X-Proxy-Banned");
        // -D - writes the headers before the body. The body starts after the first blank line, and
        // without one the whole output stands in for it.
        const std::size_t body = ran.out.find("\r\n\r\n");
        got.body = body == std::string::npos ? ran.out : ran.out.substr(body + 4);
        return got;
    }

    // A non-empty `post` turns the call into a POST whose data sits in single quotes, so the data
    // must not contain one.
    std::string Api(const std::string& path, const std::string& post = {}) {
        return Shell("curl -sS --max-time 5 " +
                     (post.empty() ? std::string() : "-X POST --data '" + post + "' ") +
                     "'http://127.0.0.1:" + std::to_string(api_) + path + "'")
            .out;
    }

    // Opens the store read-only. It resets the state filter so dead and new proxies are listed
    // too, then matches "host:port". If none matches, it records a test failure and returns an
    // empty record.
    pool::PoolRecord RecordOf(const std::string& address) {
        pool::SqlitePoolStore store(pool_, pool::SqlitePoolStore::Access::kRead);
        pool::ListFilter every;
        every.state.reset();
        for (const pool::PoolRecord& record : store.List(every, 0)) {
            if (record.proxy.host + ":" + record.proxy.port == address) {
                return record;
            }
        }
        ADD_FAILURE() << "no proxy " << address;
        return {};
    }

    // One free port per test, passed to --api so that Api() can reach the gateway.
    int api_ = testing_support::FreeLoopbackPort();
};

TEST_F(GatewayPerSiteTest, ABanIsRetriedOnTheNextUpstreamAndPassedOverUntilItEnds) {
    // 127.0.0.2 bans `banning` with 429; 127.0.0.4 shows both a captcha page.
    SiteProxy banning([](const std::string& host) -> std::optional<Reply> {
        if (host == "127.0.0.2") {
            return Reply::Page("slow down", {}, 429, "Too Many Requests");
        }
        return host == "127.0.0.4" ? std::optional(Reply::Page(kCaptcha)) : std::nullopt;
    });
    SiteProxy fine([](const std::string& host) -> std::optional<Reply> {
        return host == "127.0.0.4" ? std::optional(Reply::Page(kCaptcha)) : std::nullopt;
    });
    KeepUntilLive({banning.Address(), fine.Address()});
    const pool::PoolRecord before = RecordOf(banning.Address());

    // --ban-for sets how long the first ban of a pair lasts, here 2s; --ban-pattern makes a body
    // containing "captcha" count as a ban.
    Serve({"--api", std::to_string(api_), "--ban-for", "2s", "--ban-pattern", "captcha"},
          [&](int port) {
              // Whichever upstream a request meets first, the client gets the page, once
              // from the second upstream tried.
              int retried = 0;
              for (int i = 0; i < 4; ++i) {
                  const Got got = Get(port, "127.0.0.2");
                  EXPECT_EQ(got.status, "HTTP/1.1 200 OK");
                  EXPECT_EQ(got.upstream, fine.Address());
                  EXPECT_NE(got.body.find(testing_support::kFeatureUtf8), std::string::npos);
                  EXPECT_EQ(got.banned, "");
                  retried += got.tries == "2" ? 1 : 0;
                  EXPECT_TRUE(got.tries == "1" || got.tries == "2") << got.tries;
              }
              EXPECT_EQ(retried, 1) << "banned once, then passed over";
              // The ban is for that host alone.
              std::set<std::string> elsewhere;
              for (int i = 0; i < 2; ++i) {
                  elsewhere.insert(Get(port, "127.0.0.3").upstream);
              }
              EXPECT_EQ(elsewhere, (std::set<std::string>{banning.Address(), fine.Address()}));

              // The API passes it over for that host, and shows the ban.
              const std::string random = Api("/random?host=127.0.0.2&count=2&format=txt");
              // count=2 still gives a single line, because the banned pair is left out for that
              // host.
              EXPECT_EQ(random, "http://" + fine.Address() + "\n");
              const std::string bans = Api("/bans");
              EXPECT_NE(bans.find("\"count\":1"), std::string::npos) << bans;
              EXPECT_NE(bans.find("\"proxy\":\"http://" + banning.Address() + "\""),
                        std::string::npos)
                  << bans;
              EXPECT_NE(bans.find("\"reason\":\"answered 429\""), std::string::npos) << bans;
              // One banned (proxy, host) pair, on one host.
              EXPECT_NE(Api("/stats").find("\"bans\":{\"pairs\":1,\"hosts\":1}"),
                        std::string::npos);
              // Polled because the ban reaches the store some time after the answer.
              EXPECT_TRUE(WaitUntil(
                  [&] {
                      return RunCli({"pool", "bans", pool_, "--host", "127.0.0.2"})
                          .out.starts_with("127.0.0.2 " + banning.Address() + " until ");
                  },
                  5s))
                  << "kept in the store";

              // Every upstream bans 127.0.0.4: the client gets the last ban, marked.
              const Got banned = Get(port, "127.0.0.4");
              EXPECT_EQ(banned.banned, "1");
              EXPECT_EQ(banned.tries, "2");
              EXPECT_NE(banned.body.find(kCaptcha), std::string::npos);

              // Once its ban ends the pair is tried again: banned again, twice as long.
              EXPECT_TRUE(WaitUntil([&] { return Get(port, "127.0.0.2").tries == "2"; }, 6s));
              EXPECT_NE(Api("/bans?host=127.0.0.2").find("\"in_a_row\":2"), std::string::npos);
          });
    // A site's ban is no failure of the proxy: what the gateway wrote of it is successes.
    const pool::PoolRecord after = RecordOf(banning.Address());
    // Standing after the gateway wrote results: still live, no failures, and every bit of
    // recentResults set. For example, recentCount 3 means the mask 0b111 = 7, so each recorded
    // result was a success.
    EXPECT_EQ(after.standing.state, pool::PoolState::kLive);
    EXPECT_EQ(after.standing.consecutiveFailures, 0);
    EXPECT_EQ(after.standing.recentResults, (1 << after.standing.recentCount) - 1);
    EXPECT_EQ(after.lastReason, before.lastReason);
}

// Both upstreams serve everything; only the bans reported by clients tell them apart.
TEST_F(GatewayPerSiteTest, ClientsReportBansOfTheirSessionsProxyOrOfAnyProxy) {
    SiteProxy first([](const std::string&) { return std::nullopt; });
    SiteProxy second([](const std::string&) { return std::nullopt; });
    KeepUntilLive({first.Address(), second.Address()});
    Serve({"--api", std::to_string(api_)}, [&](int port) {
        // The same session name keeps a client on the upstream it first got.
        const std::string session = "-H 'X-Proxy-Session: s1'";
        const std::string had = Get(port, "127.0.0.5", session).upstream;
        ASSERT_FALSE(had.empty());
        EXPECT_EQ(Get(port, "127.0.0.5", session).upstream, had) << "sticky";
        // Its tunnel to 127.0.0.6 met a ban: the next plain request says so.
        const Got moved = Get(port, "127.0.0.5", session + " -H 'X-Proxy-Banned-Host: 127.0.0.6'");
        EXPECT_EQ(moved.status, "HTTP/1.1 200 OK");
        EXPECT_NE(moved.upstream, had) << "the session moved on";
        const std::string bans = Api("/bans?host=127.0.0.6");
        EXPECT_NE(bans.find("\"proxy\":\"http://" + had + "\""), std::string::npos) << bans;
        EXPECT_NE(bans.find("reported by a client"), std::string::npos) << bans;
        // Without a session the gateway cannot tell which proxy the report is about, so it refuses
        // with 400.
        EXPECT_EQ(Get(port, "127.0.0.5", "-H 'X-Proxy-Banned-Host: 127.0.0.6'").status,
                  "HTTP/1.1 400 Bad Request")
            << "without a session there is no proxy to name";

        // The API takes a report of any live proxy, and its end.
        const std::string other = had == first.Address() ? second.Address() : first.Address();
        const std::string report =
            Api("/report", R"({"proxy": ")" + other + R"(", "host": "127.0.0.7", "banned": true})");
        // Only checks that banned_until is a timestamp starting "20", not its exact value.
        EXPECT_NE(report.find("\"banned_until\":\"20"), std::string::npos) << report;
        EXPECT_EQ(Api("/random?host=127.0.0.7&count=2&format=txt"), "http://" + had + "\n");
        EXPECT_EQ(Get(port, "127.0.0.7").upstream, had);
        // banned: false lifts the ban. Sizes are compared because the two lines may come in either
        // order.
        Api("/report", R"({"proxy": ")" + other + R"(", "host": "127.0.0.7", "banned": false})");
        EXPECT_EQ(Api("/random?host=127.0.0.7&count=2&format=txt").size(),
                  2 * ("http://" + had + "\n").size());
        // A host with a space is refused, and the error names the field.
        EXPECT_NE(Api("/report", R"({"proxy": ")" + other + R"(", "host": "a b"})")
                      .find("host: a host name or address"),
                  std::string::npos);
    });
}

// Choices come as dash-separated key-value pairs after the login name, or as X-Proxy-* headers.
// Case four shows that the login wins over a header.
TEST_F(GatewayPerSiteTest, ALoginOrItsHeadersChooseTheProxy) {
    SiteProxy http([](const std::string&) { return std::nullopt; });
    testing_support::Microsocks socks5;
    ASSERT_TRUE(socks5.Started());
    KeepUntilLive({http.Address(), "socks5://" + socks5.Address()});
    Serve({}, [&](int port) {
        const std::string gateway = " -x http://127.0.0.1:" + std::to_string(port) + " ";
        struct Case {
            std::string options;
            std::string status;
            std::string upstream; // or a text of the refusal
        };
        const std::vector<Case> cases = {
            {"-U me-protocol-socks5:x", "200", socks5.Address()},
            {"-U me-protocol-http-uptime-50:x", "200", http.Address()},
            {"-H 'X-Proxy-Protocol: socks5'", "200", socks5.Address()},
            {"-U me-protocol-http:x -H 'X-Proxy-Protocol: socks5'", "200", http.Address()},
            {"-U me-colour-red:x", "407", "unknown choice 'colour'"},
            {"-U me-profile-shop:x", "407", "profile: this gateway knows no check profile"},
            {"-H 'X-Proxy-Uptime: high'", "400", "X-Proxy-Uptime: uptime: a share"},
            {"-U me-country-zz:x", "503", "no live proxy of the pool fits"},
        };
        for (const Case& test : cases) {
            // Each case runs twice so it must hold whichever upstream is next in turn.
            for (int i = 0; i < 2; ++i) { // whichever is next in turn
                const Ran ran = Shell("curl -sS --max-time 10 -D - " + gateway + test.options +
                                      " '" + page_.Url() + "'");
                EXPECT_TRUE(ran.out.starts_with("HTTP/1.1 " + test.status)) << test.options;
                if (test.status == "200") {
                    EXPECT_EQ(HeaderIn(ran.out, "X-Proxy-Upstream"), test.upstream) << test.options;
                } else {
                    // For refusals, the `upstream` field holds text expected somewhere in the
                    // answer.
                    EXPECT_NE(ran.out.find(test.upstream), std::string::npos) << ran.out;
                }
            }
        }
        // A SOCKS5 client whose login cannot be met is refused before any upstream.
        const Ran socks =
            Shell("curl -sS --max-time 10 --socks5-hostname 'me-colour-red:x@127.0.0.1:" +
                  std::to_string(port) + "' '" + page_.Url() + "' 2>&1");
        EXPECT_EQ(socks.out.find(testing_support::kFeatureUtf8), std::string::npos);
        // curl reports reply code 2 from the gateway, which in SOCKS5 means not allowed by the
        // ruleset. The feature text is absent, so no upstream was used.
        EXPECT_NE(socks.out.find("SOCKS5 connection to 127.0.0.1. (2)"), std::string::npos)
            << socks.out; // reply 2: not allowed
    });
}

// --ask-login answers a request without a login with 407 and a Basic challenge, not by picking an
// upstream.
TEST_F(GatewayPerSiteTest, AskLoginChallengesClientsThatLogInOnlyWhenAsked) {
    SiteProxy first([](const std::string&) { return std::nullopt; });
    SiteProxy second([](const std::string&) { return std::nullopt; });
    KeepUntilLive({first.Address(), second.Address()});
    Serve({"--ask-login"}, [&](int port) {
        const std::string gateway = " -x http://127.0.0.1:" + std::to_string(port) + " ";
        const Ran none = Shell("curl -sS --max-time 10 -D - " + gateway + "'" + page_.Url() + "'");
        EXPECT_TRUE(none.out.starts_with("HTTP/1.1 407")) << none.out;
        EXPECT_EQ(HeaderIn(none.out, "Proxy-Authenticate"), "Basic realm=\"proxy-verifier\"");
        // curl sends the login once challenged: the session holds.
        std::set<std::string> used;
        for (int i = 0; i < 3; ++i) {
            // --proxy-anyauth makes curl wait for the challenge, so the output holds the 407 first
            // and then the 200. Headers are read from the 200 onward.
            const Ran asked = Shell("curl -sS --max-time 10 -D - --proxy-anyauth -U session-7:x" +
                                    gateway + "'" + page_.Url() + "'");
            EXPECT_NE(asked.out.find("HTTP/1.1 200"), std::string::npos) << asked.out;
            used.insert(
                HeaderIn(asked.out.substr(asked.out.find("HTTP/1.1 200")), "X-Proxy-Upstream"));
        }
        // All three connections logged in as session-7 got the same upstream.
        EXPECT_EQ(used.size(), 1U);
    });
}

TEST_F(GatewayPerSiteTest, AProfileSortsOutTheProxiesASiteShowsACaptcha) {
    // Both carry the main check; only `fine` gets the shop's item page, `captchas` a captcha.
    SiteProxy fine([](const std::string&) { return std::nullopt; });
    SiteProxy captchas([](const std::string& host) -> std::optional<Reply> {
        if (host == "127.0.0.8") {
            return Reply::Page(std::string(testing_support::kFeaturePageUtf8) +
                               "<p>please solve this captcha</p>");
        }
        return std::nullopt;
    });
    KeepUntilLive({fine.Address(), captchas.Address()});
    // The profile needs the feature text, status 200-299, and no "captcha" in the page, rechecked
    // every 10s. `captchas` has the feature text but fails must_not.
    testing_support::WriteBytes(
        dir_.File("profiles.json"),
        std::string(R"([{"name": "shop", "url": "http://127.0.0.8/item", "feature": ")") +
            testing_support::kFeatureUtf8 +
            R"(", "must_not": ["captcha"], "status": ["200-299"], "every": "10s"}])");
    const int gateway = testing_support::FreeLoopbackPort();
    // One keeper process runs the checks, the API and the gateway. The callback gets its pid, and
    // after SIGTERM a clean exit is expected.
    const Outcome keep = RunCli(
        Keep({"--profiles", dir_.File("profiles.json"), "--api", std::to_string(api_), "--gateway",
              std::to_string(gateway)}),
        [&](pid_t pid) {
            EXPECT_TRUE(WaitUntil(
                [&] {
                    // Polled for up to 20s while the profile's first checks run.
                    return RunCli({"pool", "stats", pool_})
                               .out.find("profile shop: live 1, dead 1") != std::string::npos;
                },
                20s));
            EXPECT_EQ(RunCli({"pool", "list", pool_, "--profile", "shop"}).out,
                      fine.Address() + "\n");
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return Api("/random?profile=shop&count=2&format=txt") ==
                           "http://" + fine.Address() + "\n";
                },
                5s));
            EXPECT_NE(Api("/stats").find(R"("profiles":{"shop":{"new":0,"live":1,"dead":1,)"),
                      std::string::npos);
            for (int i = 0; i < 3; ++i) {
                const Ran ran = Shell("curl -sS --max-time 10 -D - -U me-profile-shop:x -x "
                                      "http://127.0.0.1:" +
                                      std::to_string(gateway) + " '" + page_.Url() + "'");
                // A login asking for profile shop is only ever given `fine`.
                EXPECT_EQ(HeaderIn(ran.out, "X-Proxy-Upstream"), fine.Address()) << ran.out;
            }
            ::kill(pid, SIGTERM);
        });
    EXPECT_EQ(keep.exitCode, 0) << keep.err;
    // The main verdict stays: both are live.
    EXPECT_EQ(LiveCount(pool_), 2);
    // A profile the keeper never ran makes the list command exit with 1.
    EXPECT_EQ(RunCli({"pool", "list", pool_, "--profile", "bank"}).exitCode, 1);

    // A profiles file with a mistake stops the keeper before it starts, with the line.
    testing_support::WriteBytes(dir_.File("bad.json"),
                                "[\n  {\"name\": \"shop\",\n   \"colour\": \"red\"}\n]");
    // No callback is passed; the keeper must stop by itself while reading the file.
    const Outcome bad = RunCli(Keep({"--profiles", dir_.File("bad.json")}));
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("bad.json: line 3: unknown field 'colour'"), std::string::npos)
        << bad.err;
}

} // namespace
} // namespace pv::cli
