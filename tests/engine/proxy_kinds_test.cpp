#include "engine/run_settings.h"
#include "engine_fixture.h"
#include "http/request_failure.h"
#include "proxylist/proxy_line.h"
#include "support/proxy_servers.h"
#include "support/socks_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pv::engine {
namespace {

using http::FailReason;
using proxylist::ProxyProtocol;
using proxylist::RowOutcome;
using testing_support::LoopbackSocksServer;
using Clock = std::chrono::steady_clock;

// The run around the checks: starting its workers and writing its rows, slower under the
// sanitizers' instrumentation.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kRunAroundTheChecks = std::chrono::seconds(3);
#else
constexpr auto kRunAroundTheChecks = std::chrono::seconds(1);
#endif

bool Ipv6LoopbackWorks() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return bound;
}

// On both engines: each kind of proxy ends the same on either.
class ProxyKindsTest : public EngineTest, public testing::WithParamInterface<CheckEngine> {
protected:
    ProxyKindsTest()
        : page_([](const RecordedRequest&) { return Reply::Page(kFeaturePageUtf8); }) {
        engine_ = GetParam();
    }

    static RunSettings Settings(const std::string& url) {
        return LoopbackRunSettings(url, text::Utf8ToCp936(testing_support::kFeatureUtf8));
    }
    static RunSettings HandshakeSettings(const std::string& url) {
        return HandshakeRunSettings(url, text::Utf8ToCp936(testing_support::kFeatureUtf8));
    }
    std::string PageUrl(const std::string& host = "127.0.0.1") {
        return "http://" + host + ":" + std::to_string(page_.Port()) + "/";
    }

    LoopbackHttpServer page_;
};

// Every kind of proxy with and without its login, through real servers, in one run.
TEST_P(ProxyKindsTest, EachKindIsCheckedThroughItsProtocolAndLogin) {
    testing_support::Tinyproxy http;
    testing_support::Tinyproxy httpWithLogin("BasicAuth user secret\n");
    testing_support::Microsocks socks5;
    testing_support::Microsocks socks5WithLogin("user", "p@ss:word");
    testing_support::Dante dante;
    testing_support::HttpsProxy https;
    LoopbackSocksServer socks4(LoopbackSocksServer::Behaviour::kSocks4);
    for (const auto* server : std::initializer_list<const testing_support::LoopbackProxyProcess*>{
             &http, &httpWithLogin, &socks5, &socks5WithLogin, &dante, &https}) {
        ASSERT_TRUE(server->Started());
    }
    const testing_support::RefusingLoopbackPort refusing;
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.Port());

    struct Case {
        std::string line;
        RowOutcome outcome; // kTimeout or kInvalid: any outcome other than valid
        FailReason reason;
        std::string hostCell;
    };
    const std::vector<Case> cases{
        {http.Address(), RowOutcome::kValid, FailReason::kNone, "127.0.0.1"},
        {"http://" + http.Address(), RowOutcome::kValid, FailReason::kNone, "http://127.0.0.1"},
        {"user:secret@" + httpWithLogin.Address(), RowOutcome::kValid, FailReason::kNone,
         "user@127.0.0.1"},
        {httpWithLogin.Address() + ":user:secret", RowOutcome::kValid, FailReason::kNone,
         "user@127.0.0.1"},
        {httpWithLogin.Address(), RowOutcome::kInvalid, FailReason::kLoginRequired, "127.0.0.1"},
        // tinyproxy turns a wrong login away with 401, not 407.
        {"user:wrong@" + httpWithLogin.Address(), RowOutcome::kInvalid, FailReason::kProxyStatus,
         "user@127.0.0.1"},
        {"socks5://" + socks5.Address(), RowOutcome::kValid, FailReason::kNone,
         "socks5://127.0.0.1"},
        {"socks5h://" + socks5.Address(), RowOutcome::kValid, FailReason::kNone,
         "socks5h://127.0.0.1"},
        {"socks5://user:p%40ss%3Aword@" + socks5WithLogin.Address(), RowOutcome::kValid,
         FailReason::kNone, "socks5://user@127.0.0.1"},
        {"socks5://user:wrong@" + socks5WithLogin.Address(), RowOutcome::kTimeout,
         FailReason::kLoginRefused, "socks5://user@127.0.0.1"},
        {"socks5://" + socks5WithLogin.Address(), RowOutcome::kTimeout, FailReason::kLoginRequired,
         "socks5://127.0.0.1"},
        {"socks4://" + dante.Address(), RowOutcome::kValid, FailReason::kNone,
         "socks4://127.0.0.1"},
        {"socks5://" + dante.Address(), RowOutcome::kValid, FailReason::kNone,
         "socks5://127.0.0.1"},
        {"socks4a://" + socks4.Address(), RowOutcome::kValid, FailReason::kNone,
         "socks4a://127.0.0.1"},
        {"https://" + https.Address(), RowOutcome::kValid, FailReason::kNone, "https://127.0.0.1"},
        {"socks5://" + refused, RowOutcome::kTimeout, FailReason::kRefused, "socks5://127.0.0.1"},
        {"https://" + refused, RowOutcome::kTimeout, FailReason::kRefused, "https://127.0.0.1"},
        // Lines whose port is not a port: as failed as before, and said why.
        {"127.0.0.1:65536", RowOutcome::kTimeout, FailReason::kProxyMalformed, "127.0.0.1"},
        {http.Address() + " US", RowOutcome::kTimeout, FailReason::kProxyMalformed, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        AddLine(c.line);
    }
    RunWith(HandshakeSettings(PageUrl()));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const proxylist::ProxyRow row = Row(static_cast<int>(i));
        EXPECT_EQ(row.outcome, c.outcome) << c.line << ": " << http::FailureText(row.failure);
        EXPECT_EQ(row.failure.reason, c.reason) << c.line << ": " << http::FailureText(row.failure);
        EXPECT_EQ(toolkit_.ProxyList().GetCellText(static_cast<int>(i), proxylist::kHostColumn),
                  c.hostCell);
    }
    EXPECT_EQ(app_->State().validCount.load(), 11);
    EXPECT_EQ(app_->State().invalidCount.load(), 8);
}

TEST_P(ProxyKindsTest, AnHttpsProxysOwnCertificateIsCheckedOnlyWhenAskedFor) {
    testing_support::HttpsProxy https;
    ASSERT_TRUE(https.Started());
    AddLine("https://" + https.Address());
    RunSettings settings = HandshakeSettings(PageUrl());
    settings.checkProxyCertificate = true;
    RunWith(settings);
    EXPECT_EQ(Row(0).failure.reason, FailReason::kProxyTls);
    EXPECT_FALSE(proxylist::IsValid(Row(0).outcome));
}

TEST_P(ProxyKindsTest, Socks4aAndSocks5hLeaveThePagesHostNameToTheProxy) {
    LoopbackSocksServer socks4(LoopbackSocksServer::Behaviour::kSocks4);
    AddLine("socks4a://" + socks4.Address());
    AddLine("socks4://" + socks4.Address());
    RunWith(Settings(PageUrl("localhost")));
    EXPECT_EQ(Row(0).outcome, RowOutcome::kValid) << http::FailureText(Row(0).failure);
    EXPECT_EQ(Row(1).outcome, RowOutcome::kValid) << http::FailureText(Row(1).failure);
    // Only the 4a row sent the name; the 4 row resolved it here.
    EXPECT_EQ(socks4.NamesAsked(), std::vector<std::string>{"localhost"});
}

TEST_P(ProxyKindsTest, AnIpv6ProxyIsReachedByItsBracketedAddress) {
    if (!Ipv6LoopbackWorks()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    testing_support::Microsocks socks5({}, {}, true);
    ASSERT_TRUE(socks5.Started());
    AddLine("socks5://" + socks5.Address());
    RunWith(Settings(PageUrl()));
    EXPECT_EQ(toolkit_.ProxyList().GetCellText(0, proxylist::kHostColumn), "socks5://[::1]");
    EXPECT_EQ(Row(0).outcome, RowOutcome::kValid) << http::FailureText(Row(0).failure);
}

// Finding the protocol of rows without one: each kind is found and taken, and a dead proxy is
// tried once only. A proxy that answers none of them names no protocol, and its reason says
// what each attempt met.
TEST_P(ProxyKindsTest, AutoFindsEachKindAndTriesADeadProxyOnce) {
    testing_support::Tinyproxy http;
    testing_support::Microsocks socks5;
    testing_support::HttpsProxy https;
    LoopbackSocksServer socks4(LoopbackSocksServer::Behaviour::kSocks4);
    LoopbackSocksServer silent(LoopbackSocksServer::Behaviour::kSilent);
    LoopbackSocksServer garbage(LoopbackSocksServer::Behaviour::kGarbage);
    ASSERT_TRUE(http.Started() && socks5.Started() && https.Started());
    const testing_support::RefusingLoopbackPort refusing;
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.Port());
    struct Case {
        std::string line;
        bool valid;
        std::string hostCell;
        std::string exported;
    };
    const std::vector<Case> cases{
        {http.Address(), true, "127.0.0.1", http.Address()},
        {socks5.Address(), true, "socks5://127.0.0.1", "socks5://" + socks5.Address()},
        {socks4.Address(), true, "socks4://127.0.0.1", "socks4://" + socks4.Address()},
        {https.Address(), true, "https://127.0.0.1", "https://" + https.Address()},
        {refused, false, "127.0.0.1", refused},
        {silent.Address(), false, "127.0.0.1", silent.Address()},
        {garbage.Address(), false, "127.0.0.1", garbage.Address()},
    };
    for (const Case& c : cases) {
        AddLine(c.line);
    }
    RunSettings settings = Settings(PageUrl());
    settings.bareLineProtocol = ProxyProtocol::kNotGiven;
    // Room for the four handshakes of a row found last (HTTPS) on a loaded machine; the
    // silent row waits it out.
    settings.connectTimeoutMs = 2000;
    settings.verifyTimeoutMs = 6000;
    RunWith(settings);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const proxylist::ProxyRow row = Row(static_cast<int>(i));
        EXPECT_EQ(proxylist::IsValid(row.outcome), cases[i].valid)
            << cases[i].line << ": " << http::FailureText(row.failure);
        EXPECT_EQ(toolkit_.ProxyList().GetCellText(static_cast<int>(i), proxylist::kHostColumn),
                  cases[i].hostCell);
        EXPECT_EQ(row.ProxyNotation(), cases[i].exported);
    }
    EXPECT_EQ(http::FailureText(Row(4).failure), "no protocol answered: http: refused");
    EXPECT_EQ(silent.Accepted(), 1);
    EXPECT_EQ(Row(6).protocol, ProxyProtocol::kNotGiven);
    EXPECT_EQ(http::FailureText(Row(6).failure)
                  .rfind("no protocol answered: http: not HTTP, socks5: SOCKS handshake failed", 0),
              0u)
        << http::FailureText(Row(6).failure);
}

// Proxies that go wrong in the handshakes of the new kinds: each check ends within its bound
// with an outcome on the row and a reason.
TEST_P(ProxyKindsTest, HostileSocksAndTlsProxiesEndWithinTheBound) {
    using B = LoopbackSocksServer::Behaviour;
    LoopbackSocksServer silent(B::kSilent);
    LoopbackSocksServer garbage(B::kGarbage);
    LoopbackSocksServer closing(B::kCloseInHandshake);
    LoopbackSocksServer loginThenSilent(B::kLoginThenSilent);
    // A TLS proxy that stalls in the handshake: it takes the connection and never answers.
    LoopbackSocksServer tlsStall(B::kSilent);
    const std::vector<std::pair<std::string, std::vector<FailReason>>> cases{
        {"socks5://" + silent.Address(), {FailReason::kConnectTimeout, FailReason::kNoAnswer}},
        {"socks5://" + garbage.Address(), {FailReason::kSocksHandshake}},
        {"socks4://" + garbage.Address(), {FailReason::kSocksHandshake}},
        {"socks5://" + closing.Address(), {FailReason::kSocksHandshake, FailReason::kClosed}},
        {"socks5://u:p@" + loginThenSilent.Address(),
         {FailReason::kConnectTimeout, FailReason::kNoAnswer}},
        {"https://" + tlsStall.Address(), {FailReason::kConnectTimeout, FailReason::kNoAnswer}},
    };
    for (const auto& [line, reasons] : cases) {
        AddLine(line);
    }
    RunSettings settings = Settings(PageUrl());
    settings.connectTimeoutMs = 1000;
    settings.verifyTimeoutMs = 1500;
    const auto start = Clock::now();
    RunWith(settings);
    // One check's bound: the verify time-out in whole seconds.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2) + kRunAroundTheChecks);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const proxylist::ProxyRow row = Row(static_cast<int>(i));
        EXPECT_FALSE(proxylist::IsValid(row.outcome)) << cases[i].first;
        EXPECT_NE(row.outcome, RowOutcome::kUnchecked) << cases[i].first;
        EXPECT_NE(std::find(cases[i].second.begin(), cases[i].second.end(), row.failure.reason),
                  cases[i].second.end())
            << cases[i].first << ": " << http::FailureText(row.failure);
    }
    EXPECT_EQ(app_->State().invalidCount.load(), static_cast<int>(cases.size()));
}

INSTANTIATE_TEST_SUITE_P(Engines, ProxyKindsTest, testing::ValuesIn(kBothEngines),
                         [](const auto& info) { return EngineName(info.param); });

} // namespace
} // namespace pv::engine
