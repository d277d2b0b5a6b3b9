#include "proxylist/proxy_line.h"

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pv::proxylist {
namespace {

using P = ProxyProtocol;

struct Read {
    Read(std::string h, std::string p, ProxyProtocol pr = P::kNotGiven,
         std::optional<ProxyLogin> l = std::nullopt)
        : host(std::move(h))
        , port(std::move(p))
        , protocol(pr)
        , login(std::move(l)) {}
    std::string host;
    std::string port;
    ProxyProtocol protocol;
    std::optional<ProxyLogin> login;
};

ProxyLogin Url(std::string user, std::string password) {
    return {std::move(user), std::move(password), LoginNotation::kUrl};
}

ProxyLogin Fields(std::string user, std::string password) {
    return {std::move(user), std::move(password), LoginNotation::kColonFields};
}

struct LineCase {
    LineCase(const char* n, std::string l, std::optional<Read> e, std::string cell = {})
        : name(n)
        , line(std::move(l))
        , expected(std::move(e))
        , hostCell(std::move(cell)) {}
    const char* name;
    std::string line;
    std::optional<Read> expected;
    // What the host cell shows; the host itself when empty.
    std::string hostCell;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class ParseProxyLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ParseProxyLineTest, ReadsHostPortProtocolAndLogin) {
    const LineCase& c = GetParam();
    const std::optional<ProxyAddress> parsed = ParseProxyLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) {
        return;
    }
    EXPECT_EQ(parsed->host, c.expected->host);
    EXPECT_EQ(parsed->port, c.expected->port);
    EXPECT_EQ(parsed->protocol, c.expected->protocol);
    EXPECT_EQ(parsed->login, c.expected->login);
    EXPECT_EQ(parsed->unreadableLine, "");
    const ProxyLogin* login = parsed->login ? &*parsed->login : nullptr;
    EXPECT_EQ(HostCellText(parsed->host, parsed->protocol, login),
              c.hostCell.empty() ? c.expected->host : c.hostCell);
}

// Reading the notation a line was written in back gives the same proxy: an exported list
// imports again as its rows.
TEST_P(ParseProxyLineTest, ItsNotationReadsBackAsTheSameProxy) {
    const std::optional<ProxyAddress> parsed = ParseProxyLine(GetParam().line);
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
    if (!parsed) {
        return; // no proxy, nothing to write
    }
    const ProxyLogin* login = parsed->login ? &*parsed->login : nullptr;
    const std::string written = ProxyText(parsed->host, parsed->port, parsed->protocol, login);
    const std::string exported = written + "----350----valid"; // the views point into it
    const std::optional<ProxyAddress> again = ParseProxyLine(exported);
    ASSERT_TRUE(again) << written;
    EXPECT_EQ(again->host, parsed->host) << written;
    EXPECT_EQ(again->port, parsed->port) << written;
    EXPECT_EQ(again->protocol, parsed->protocol) << written;
    EXPECT_EQ(again->login, parsed->login) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseProxyLineTest,
    testing::Values(
        LineCase{"Plain", "1.2.3.4:80", Read{"1.2.3.4", "80"}},
        LineCase{"BlanksAtBothEnds", "  1.2.3.4:80\xA1\xA1", Read{"1.2.3.4", "80"}},
        LineCase{"BlanksAroundColonStay", "1.2.3.4 : 80", Read{"1.2.3.4 ", " 80"}},
        LineCase{"TrailingTabStays", "1.2.3.4:80\t", Read{"1.2.3.4", "80\t"}},
        LineCase{"HostName", "proxy.example:3128", Read{"proxy.example", "3128"}},
        LineCase{"ThreeFieldsDropTheThird", "1.2.3.4:80:user", Read{"1.2.3.4", "80"}},
        LineCase{"FiveFieldsDropTheRest", "1.2.3.4:80:a:b:c", Read{"1.2.3.4", "80"}},
        LineCase{"FourFieldsWithALetterPortAreNoLogin", "1.2.3.4:8o:user:pass",
                 Read{"1.2.3.4", "8o"}},
        LineCase{"FourFieldsWithoutAUserAreNoLogin", "1.2.3.4:80::pass", Read{"1.2.3.4", "80"}},
        LineCase{"NoPort", "1.2.3.4:", std::nullopt}, LineCase{"NoHost", ":80", std::nullopt},
        LineCase{"NoColon", "1.2.3.4", std::nullopt},
        LineCase{"TwoColons", "1.2.3.4::80", std::nullopt}, LineCase{"Empty", "", std::nullopt},
        LineCase{"OnlyBlanks", "  \xA1\xA1", std::nullopt},
        // 0x81 0x3A is one character, so its second byte is no colon.
        LineCase{"ColonAsSecondByte", "\x81:80", std::nullopt},
        // Schemes.
        LineCase{"HttpScheme", "http://1.2.3.4:80", Read{"1.2.3.4", "80", P::kHttp},
                 "http://1.2.3.4"},
        LineCase{"HttpsScheme", "https://proxy.example:443/",
                 Read{"proxy.example", "443", P::kHttps}, "https://proxy.example"},
        LineCase{"Socks4", "socks4://1.2.3.4:1080", Read{"1.2.3.4", "1080", P::kSocks4},
                 "socks4://1.2.3.4"},
        LineCase{"Socks4a", "socks4a://1.2.3.4:1080", Read{"1.2.3.4", "1080", P::kSocks4a},
                 "socks4a://1.2.3.4"},
        LineCase{"Socks5AnyCase", "SOCKS5://1.2.3.4:1080", Read{"1.2.3.4", "1080", P::kSocks5},
                 "socks5://1.2.3.4"},
        LineCase{"Socks5h", "socks5h://1.2.3.4:1080", Read{"1.2.3.4", "1080", P::kSocks5h},
                 "socks5h://1.2.3.4"},
        LineCase{"UnknownSchemeIsAPlainLine", "ftp://1.2.3.4:21", Read{"ftp", "//1.2.3.4"}},
        LineCase{"SchemeWithoutPortIsAPlainLine", "socks5://1.2.3.4", Read{"socks5", "//1.2.3.4"}},
        LineCase{"SchemeWithAPathIsAPlainLine", "http://1.2.3.4:80/x", Read{"http", "//1.2.3.4"}},
        LineCase{"SchemeWithSixDigitPortIsAPlainLine", "http://1.2.3.4:123456",
                 Read{"http", "//1.2.3.4"}},
        // Logins.
        LineCase{"UrlLogin", "socks5://user:secret@1.2.3.4:1080",
                 Read{"1.2.3.4", "1080", P::kSocks5, Url("user", "secret")},
                 "socks5://user@1.2.3.4"},
        LineCase{"UrlLoginWithoutScheme", "user:secret@1.2.3.4:8080",
                 Read{"1.2.3.4", "8080", P::kNotGiven, Url("user", "secret")}, "user@1.2.3.4"},
        LineCase{"EscapesDecoded", "http://us%3Aer:p%40ss%25w%3a@h:80",
                 Read{"h", "80", P::kHttp, Url("us:er", "p@ss%w:")}, "http://us:er@h"},
        LineCase{"EscapedSeparatorInPassword", "u:a%2D%2D%2D%2Db@h:80",
                 Read{"h", "80", P::kNotGiven, Url("u", "a----b")}, "u@h"},
        LineCase{"UnescapedAtInPassword", "u:p@ss@h:80",
                 Read{"h", "80", P::kNotGiven, Url("u", "p@ss")}, "u@h"},
        LineCase{"BrokenEscapeStays", "u:100%@h:80",
                 Read{"h", "80", P::kNotGiven, Url("u", "100%")}, "u@h"},
        LineCase{"UserWithoutPassword", "socks5://user@h:1080",
                 Read{"h", "1080", P::kSocks5, Url("user", "")}, "socks5://user@h"},
        LineCase{"ColonFieldsLogin", "1.2.3.4:8080:user:secret",
                 Read{"1.2.3.4", "8080", P::kNotGiven, Fields("user", "secret")}, "user@1.2.3.4"},
        LineCase{"ColonFieldsEmptyPassword", "1.2.3.4:8080:user:",
                 Read{"1.2.3.4", "8080", P::kNotGiven, Fields("user", "")}, "user@1.2.3.4"},
        LineCase{"ColonFieldsKeepPercent", "h:80:u%41:p%",
                 Read{"h", "80", P::kNotGiven, Fields("u%41", "p%")}, "u%41@h"},
        LineCase{"ColonFieldsWithAtInPassword", "127.0.0.1:11083:dave:p@ssword",
                 Read{"127.0.0.1", "11083", P::kNotGiven, Fields("dave", "p@ssword")},
                 "dave@127.0.0.1"},
        LineCase{"ColonFieldsWithAtInUser", "h:80:d@ve:pw",
                 Read{"h", "80", P::kNotGiven, Fields("d@ve", "pw")}, "d@ve@h"},
        // 0x81 0x40 is one character, so its second byte is no "@".
        LineCase{"AtAsSecondByte", "\x81@h:80", Read{"\x81@h", "80"}},
        // Our own export.
        LineCase{"ExportedLine", "1.2.3.4:80----350", Read{"1.2.3.4", "80"}},
        LineCase{"ExportedLineWithStatus", "1.2.3.4:80----*/*----\xCE\xDE\xD0\xA7",
                 Read{"1.2.3.4", "80"}},
        LineCase{"ExportedLogin", "socks5://u:p@1.2.3.4:1080----350",
                 Read{"1.2.3.4", "1080", P::kSocks5, Url("u", "p")}, "socks5://u@1.2.3.4"},
        LineCase{"ExportedColonFields", "1.2.3.4:80:u:p----350",
                 Read{"1.2.3.4", "80", P::kNotGiven, Fields("u", "p")}, "u@1.2.3.4"},
        LineCase{"OnlyTheExportTail", "----350", std::nullopt},
        // IPv6.
        LineCase{"BracketedIpv6", "[::1]:1080", Read{"[::1]", "1080"}},
        LineCase{"BracketedIpv6WithScheme", "socks5://[2001:db8::1]:1080",
                 Read{"[2001:db8::1]", "1080", P::kSocks5}, "socks5://[2001:db8::1]"},
        LineCase{"BracketedIpv6WithColonFields", "[::1]:3128:u:p",
                 Read{"[::1]", "3128", P::kNotGiven, Fields("u", "p")}, "u@[::1]"},
        LineCase{"UnclosedBracket", "[::1:1080", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A line with a login that reads as no notation: the row shows what follows the login and
// the user, never the password, and keeps the line to write it back.
struct UnreadableCase {
    const char* name;
    std::string line;
    std::string hostCell;
    std::string port;
    std::string password;
    std::string kept; // the line kept; the line itself when empty
    friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }
};

class UnreadableLoginTest : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableLoginTest, ShowsNoPasswordAndKeepsTheLine) {
    const UnreadableCase& c = GetParam();
    const std::optional<ProxyAddress> parsed = ParseProxyLine(c.line);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->unreadableLine, c.kept.empty() ? c.line : c.kept);
    EXPECT_EQ(parsed->passwordText, c.password);
    const ProxyLogin* login = parsed->login ? &*parsed->login : nullptr;
    const std::string hostCell = HostCellText(parsed->host, parsed->protocol, login);
    EXPECT_EQ(hostCell, c.hostCell);
    EXPECT_EQ(parsed->port, c.port);
    ASSERT_FALSE(c.password.empty());
    EXPECT_EQ(hostCell.find(c.password), std::string::npos);
    EXPECT_EQ(std::string(parsed->port).find(c.password), std::string::npos);
    EXPECT_TRUE(!login || login->password.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableLoginTest,
    testing::Values(
        UnreadableCase{"SixDigitPort", "alice:SECRETPW1@127.0.0.1:123456", "alice@127.0.0.1",
                       "123456", "SECRETPW1", ""},
        UnreadableCase{"NoPort", "alice:SECRETPW2@127.0.0.1", "alice@127.0.0.1", "", "SECRETPW2",
                       ""},
        UnreadableCase{"UnbracketedIpv6", "alice:SECRETPW3@::1:1080", "alice@::1", "1080",
                       "SECRETPW3", ""},
        UnreadableCase{"Path", "alice:SECRETPW9@127.0.0.1:18884/path", "alice@127.0.0.1",
                       "18884/path", "SECRETPW9", ""},
        UnreadableCase{"AnAddressAsTheUser", "127.0.0.2:18883@127.0.0.1", "127.0.0.2@127.0.0.1", "",
                       "18883", ""},
        UnreadableCase{"TrailingField", "u:pw@h:80:9", "u@h:80", "9", "pw", ""},
        UnreadableCase{"SchemeKept", "socks5://bob:SECRET@127.0.0.1:99999x",
                       "socks5://bob@127.0.0.1", "99999x", "SECRET", ""},
        UnreadableCase{"UnknownScheme", "ftp://bob:SECRET@h:1/", "bob@h", "1/", "SECRET", ""},
        UnreadableCase{"OurExport", "alice:SECRETPW5@127.0.0.1----*/*----x", "alice@127.0.0.1", "",
                       "SECRETPW5", "alice:SECRETPW5@127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsPlainAuthorityTest, RefusesWhatAUrlParserWouldReadOtherwise) {
    EXPECT_TRUE(IsPlainAuthority("1.2.3.4", "80"));
    EXPECT_TRUE(IsPlainAuthority("[::1]", "80 US")); // a bad port, but this port
    for (const auto& [host, port] :
         std::vector<std::pair<std::string, std::string>>{{"1.2.3.4", "80/x"},
                                                          {"1.2.3.4", "80?x"},
                                                          {"1.2.3.4", "80#x"},
                                                          {"a@b", "80"},
                                                          {"\x81@h", "80"},
                                                          {"h\\x", "80"},
                                                          {"ftp", "//1.2.3.4"}}) {
        EXPECT_FALSE(IsPlainAuthority(host, port)) << host << ":" << port;
    }
}

TEST(ProxyTextTest, AProtocolFoundForAColonFieldsLoginTurnsItIntoAUrl) {
    const ProxyLogin login = Fields("u", "p:w");
    EXPECT_EQ(ProxyText("h", "80", P::kNotGiven, &login), "h:80:u:p:w");
    EXPECT_EQ(ProxyText("h", "80", P::kSocks5, &login), "socks5://u:p%3Aw@h:80");
}

} // namespace
} // namespace pv::proxylist
