// What the gateway reads of its clients and its login file, and how it picks an upstream.
#include "serve/gateway_requests.h"
#include "serve/upstream_picker.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

using gateway::Destination;

struct PlaceCase {
    const char* text;
    std::optional<Destination> read;
};

void ExpectRead(const std::optional<Destination>& got, const std::optional<Destination>& want,
                const char* text) {
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (want) {
        EXPECT_EQ(got->host, want->host) << text;
        EXPECT_EQ(got->port, want->port) << text;
        EXPECT_EQ(got->originForm, want->originForm) << text;
    }
}

TEST(ReadAuthorityTest, TakesHostAndPortOfAConnectAndNothingElse) {
    const std::vector<PlaceCase> cases = {
        {"example.test:443", Destination{"example.test", 443, ""}},
        {"10.0.0.1:8080", Destination{"10.0.0.1", 8080, ""}},
        {"[2001:db8::1]:443", Destination{"2001:db8::1", 443, ""}},
        {"example.test:65535", Destination{"example.test", 65535, ""}},
        {"example.test", std::nullopt},       // a tunnel needs its port
        {"example.test:", std::nullopt},      // an empty port
        {"example.test:65536", std::nullopt}, // past the last port
        {"example.test:44x", std::nullopt},
        {"example.test:-1", std::nullopt},
        {":443", std::nullopt},
        {"[2001:db8::1]", std::nullopt},
        {"[2001:db8::1:443", std::nullopt}, // an unclosed bracket
        {"bad name:443", std::nullopt},     // a host no name may be
        {"", std::nullopt},
    };
    for (const PlaceCase& c : cases) {
        ExpectRead(gateway::ReadAuthority(c.text), c.read, c.text);
    }
}

TEST(ReadAbsoluteUrlTest, TakesAnHttpUrlWithItsPathAndQueryAndNothingElse) {
    const std::vector<PlaceCase> cases = {
        {"http://example.test/a/b?c=1", Destination{"example.test", 80, "/a/b?c=1"}},
        {"HTTP://Example.test:8080", Destination{"Example.test", 8080, "/"}},
        {"http://example.test?q", Destination{"example.test", 80, "/?q"}},
        {"http://[::1]:81/p", Destination{"::1", 81, "/p"}},
        {"https://example.test/", std::nullopt}, // https is tunnelled, never opened
        {"ftp://example.test/", std::nullopt},
        {"http://", std::nullopt},
        {"http://:80/", std::nullopt},
        {"http://example.test:0x50/", std::nullopt},
        {"/relative/path", std::nullopt},
    };
    for (const PlaceCase& c : cases) {
        ExpectRead(gateway::ReadAbsoluteUrl(c.text), c.read, c.text);
    }
}

struct LoginsCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> logins; // empty: refused
    std::string error;
};

class ReadGatewayLoginsTest : public testing::TestWithParam<LoginsCase> {};

TEST_P(ReadGatewayLoginsTest, ReadsUserPasswordLinesOrSaysWhichLineIsNot) {
    std::string error;
    const auto logins = gateway::ReadGatewayLogins(GetParam().text, error);
    if (GetParam().logins.empty()) {
        EXPECT_FALSE(logins.has_value());
        EXPECT_EQ(error, GetParam().error);
    } else {
        ASSERT_TRUE(logins.has_value()) << error;
        EXPECT_EQ(*logins, GetParam().logins);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadGatewayLoginsTest,
    testing::Values(
        LoginsCase{"CommentsAndBlankLinesLeftOut",
                   "# the team\n\nalice:wonder\r\n  bob:builder  \n",
                   {{"alice", "wonder"}, {"bob", "builder"}},
                   ""},
        LoginsCase{"APasswordMayHoldAColon", "carol:a:b:c", {{"carol", "a:b:c"}}, ""},
        LoginsCase{"ALineWithoutAColon", "alice:wonder\nbob\n", {}, "line 2 is not user:password"},
        LoginsCase{"AnEmptyUser", ":secret", {}, "line 1 is not user:password"},
        LoginsCase{"AnEmptyPassword", "dave:", {}, "line 1 is not user:password"},
        LoginsCase{"NothingButComments", "# none yet\n\n", {}, "it holds no user:password line"},
        LoginsCase{"AnEmptyFile", "", {}, "it holds no user:password line"}),
    [](const auto& info) { return std::string(info.param.name); });

// Four live proxies, the third over SOCKS5.
LiveSet FourProxies() {
    LiveSet live;
    for (int i = 0; i < 4; ++i) {
        LiveProxy proxy;
        proxy.id = i + 1;
        proxy.host = "127.0.0.1";
        proxy.port = std::to_string(8001 + i);
        proxy.protocol =
            i == 2 ? proxylist::ProxyProtocol::kSocks5 : proxylist::ProxyProtocol::kHttp;
        proxy.url = (i == 2 ? "socks5://" : "http://") + proxy.HostPort();
        live.byUrl[proxy.url] = live.proxies.size();
        live.proxies.push_back(proxy);
    }
    return live;
}

// The ports of `requests` picks without a session, nothing tried.
std::vector<std::string> Turns(UpstreamPicker& picker, const LiveSet& live, int requests) {
    std::vector<std::string> ports;
    for (int i = 0; i < requests; ++i) {
        const LiveProxy* proxy = picker.Pick(live, "", {}, 0);
        ports.push_back(proxy != nullptr ? proxy->port : "none");
    }
    return ports;
}

struct TurnsCase {
    const char* name;
    RotationSettings settings;
    std::vector<std::string> ports;
};

class UpstreamTurnsTest : public testing::TestWithParam<TurnsCase> {};

TEST_P(UpstreamTurnsTest, EachProxyServesItsShareInTurn) {
    const LiveSet live = FourProxies();
    UpstreamPicker picker(GetParam().settings);
    EXPECT_EQ(Turns(picker, live, 6), GetParam().ports);
}

RotationSettings OnlySocks5() {
    RotationSettings settings;
    settings.filter.protocol = proxylist::ProxyProtocol::kSocks5;
    return settings;
}

RotationSettings Country(const char* country) {
    RotationSettings settings;
    settings.filter.country = country;
    return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, UpstreamTurnsTest,
    testing::Values(
        TurnsCase{"ANewProxyEveryRequest", {}, {"8001", "8002", "8003", "8004", "8001", "8002"}},
        TurnsCase{"ANewProxyEveryThirdRequest",
                  {.requestsPerProxy = 3, .sessionTtlMs = 1000, .filter = {}},
                  {"8001", "8001", "8001", "8002", "8002", "8002"}},
        TurnsCase{"OnlyWhatTheFilterLetsThrough",
                  OnlySocks5(),
                  {"8003", "8003", "8003", "8003", "8003", "8003"}},
        TurnsCase{"NoneWhenTheFilterLetsNoneThrough",
                  Country("DE"),
                  {"none", "none", "none", "none", "none", "none"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpstreamPickerTest, AProxyTriedForThisRequestIsNotPickedAgain) {
    const LiveSet live = FourProxies();
    UpstreamPicker picker({});
    std::vector<std::int64_t> tried;
    for (int i = 0; i < 4; ++i) {
        const LiveProxy* proxy = picker.Pick(live, "", tried, 0);
        ASSERT_NE(proxy, nullptr);
        EXPECT_EQ(std::count(tried.begin(), tried.end(), proxy->id), 0);
        tried.push_back(proxy->id);
    }
    EXPECT_EQ(picker.Pick(live, "", tried, 0), nullptr);
    // A session whose proxy was tried gets another, and none once all were.
    EXPECT_EQ(picker.Pick(live, "s", tried, 0), nullptr);
}

TEST(UpstreamPickerTest, ASessionKeepsItsProxyUntilItFailsOrItsTimePasses) {
    const LiveSet live = FourProxies();
    UpstreamPicker picker({.requestsPerProxy = 1, .sessionTtlMs = 1000, .filter = {}});
    const LiveProxy* first = picker.Pick(live, "a", {}, 0);
    ASSERT_NE(first, nullptr);
    const LiveProxy* other = picker.Pick(live, "b", {}, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->id, first->id);
    // Requests without a session and of other sessions go on turning meanwhile.
    Turns(picker, live, 3);
    EXPECT_EQ(picker.Pick(live, "a", {}, 999), first);
    // Past its time, the session starts anew with the next in turn.
    const LiveProxy* later = picker.Pick(live, "a", {}, 1000);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(picker.Pick(live, "a", {}, 1500), later);
    // A failure moves it on at once, and its new proxy keeps the session's time.
    picker.Failed("a");
    const LiveProxy* afterFailure = picker.Pick(live, "a", {}, 1500);
    ASSERT_NE(afterFailure, nullptr);
    EXPECT_NE(afterFailure->id, later->id);
    // The session that has its proxy keeps it, whatever the others did.
    EXPECT_EQ(picker.Pick(live, "b", {}, 999), other);
}

} // namespace
} // namespace pv::serve
