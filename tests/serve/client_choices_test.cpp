// The choices a gateway's client makes in its login and its headers: a table of logins with
// what each must pick or why it is refused.
#include "serve/client_choices.h"

#include <gtest/gtest.h>

namespace pv::serve::gateway {
namespace {

using Logins = std::vector<std::pair<std::string, std::string>>;

const Logins kNoLogins;
const Logins kFileLogins = {{"alice", "pw"}, {"team-a", "pw2"}, {"team", "pw3"}};
const std::vector<std::string> kProfiles = {"shop", "my-shop"};

struct LoginCase {
    const char* user;
    const Logins* logins;
    // What it picks: "login|session|country|protocol|uptime|delay|profile|banned", or the
    // start of the refusal.
    std::string expected;
};

void PrintTo(const LoginCase& test, std::ostream* out) {
    *out << test.user;
}

std::string Picked(const ClientChoices& choices) {
    const auto number = [](const auto& value) {
        return value ? std::to_string(static_cast<long long>(*value)) : std::string();
    };
    return choices.login + "|" + choices.session + "|" + choices.filter.country + "|" +
           (choices.filter.protocol ? std::string(proxylist::ProtocolName(*choices.filter.protocol))
                                    : std::string()) +
           "|" + number(choices.filter.minUptimePercent) + "|" +
           number(choices.filter.maxDelayMedianMs) + "|" + choices.profile + "|" +
           choices.bannedHost;
}

const LoginCase kLoginCases[] = {
    // Without a login file the user is any first word, or none.
    {"anyone", &kNoLogins, "anyone|||||||"},
    {"session-42", &kNoLogins, "|42||||||"},
    {"bob-session-550e8400-e29b-41d4", &kNoLogins, "bob|550e8400-e29b-41d4||||||"},
    {"country-us", &kNoLogins, "||us|||||"},
    {"bob-country-us-session-abc-profile-shop-protocol-socks5", &kNoLogins,
     "bob|abc|us|socks5|||shop|"},
    {"bob-protocol-HTTP-uptime-99.5-delay-800", &kNoLogins, "bob|||http|99|800||"},
    {"bob-profile-my-shop-session-x", &kNoLogins, "bob|x|||||my-shop|"},
    {"bob-session-s1-banned-Shop.Example.", &kNoLogins, "bob|s1||||||shop.example"},
    // With one, the longest user of the file it begins with.
    {"alice", &kFileLogins, "alice|||||||"},
    {"team-a-country-de", &kFileLogins, "team-a||de|||||"},
    {"team-country-de", &kFileLogins, "team||de|||||"},
    {"mallory-country-de", &kFileLogins, "mallory-country-de|||||||"},
    // Refused, with the reason.
    {"bob-colour-red", &kNoLogins, "unknown choice 'colour'"},
    {"my-user-country-us", &kNoLogins, "unknown choice 'user'"},
    {"bob-country-us-country-de", &kNoLogins, "country: chosen twice"},
    {"bob-country-usa", &kNoLogins, "country: two letters"},
    {"bob-country", &kNoLogins, "country: no value"},
    {"bob-protocol-ftp", &kNoLogins, "protocol: http, https"},
    {"bob-uptime-101", &kNoLogins, "uptime: a share"},
    {"bob-uptime-nan", &kNoLogins, "uptime: a share"},
    {"bob-delay-1.5", &kNoLogins, "delay: milliseconds"},
    {"bob-profile-bank", &kNoLogins, "profile: no check profile 'bank'"},
    {"bob-banned-shop.example", &kNoLogins, "banned: names the host"},
    {"bob-session-s-banned-a/b", &kNoLogins, "banned: a host name"},
    {"alice-country-us-speed-1", &kFileLogins, "unknown choice 'speed'"},
};

class LoginChoicesTest : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginChoicesTest, PicksWhatTheLoginSaysOrSaysWhyNot) {
    const LoginCase& test = GetParam();
    const auto read = ReadLoginChoices(test.user, *test.logins, kProfiles);
    if (const ClientChoices* choices = std::get_if<ClientChoices>(&read)) {
        EXPECT_EQ(Picked(*choices), test.expected);
    } else {
        EXPECT_TRUE(std::get<std::string>(read).starts_with(test.expected))
            << std::get<std::string>(read);
    }
}

INSTANTIATE_TEST_SUITE_P(Logins, LoginChoicesTest, testing::ValuesIn(kLoginCases));

TEST(HeaderChoicesTest, HeadersChooseWhatTheLoginLeftOpen) {
    server::RequestHead request{.method = "GET",
                                .target = "http://127.0.0.1/",
                                .version = "HTTP/1.1",
                                .headers = {{"x-proxy-country", "de"},
                                            {"X-Proxy-Protocol", "socks4"},
                                            {"X-Proxy-Session", "h1"},
                                            {"X-Proxy-Delay", "300"}}};
    auto read = ReadLoginChoices("bob-country-us", {}, kProfiles);
    ClientChoices choices = std::get<ClientChoices>(read);
    EXPECT_EQ(AddHeaderChoices(request, choices, kProfiles), std::nullopt);
    EXPECT_EQ(Picked(choices), "bob|h1|us|socks4||300||") << "the login's country stands";

    request.headers = {{"X-Proxy-Uptime", "high"}};
    ClientChoices fresh;
    const std::optional<std::string> refusal = AddHeaderChoices(request, fresh, kProfiles);
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->starts_with("X-Proxy-Uptime: uptime: a share")) << *refusal;

    request.headers = {{"X-Proxy-Banned-Host", "127.0.0.6"}};
    ClientChoices noSession;
    EXPECT_NE(AddHeaderChoices(request, noSession, kProfiles), std::nullopt);
    for (const char* name : {"X-Proxy-Country", "x-proxy-profile", "X-Proxy-Banned-Host"}) {
        EXPECT_TRUE(IsChoiceHeader(name)) << name;
    }
    EXPECT_FALSE(IsChoiceHeader("X-Proxy-Upstream"));
}

} // namespace
} // namespace pv::serve::gateway
