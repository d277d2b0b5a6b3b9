/*
 * Tests the judge's text side: the echo page built from a request, the reading of judge answers
 * back (our own echo, foreign line-form pages and JSON echoes), the address finder over header
 * values, and the anonymity level drawn from an answer and the user's own addresses. The echo and
 * round-trip tests get a parsed head from ReadRequestHead, turn it into a page with JudgeEchoPage,
 * and read that page with ReadJudgeAnswer. Each parameterised suite lists one case per form, and
 * most name the case so gtest shows it in the test's title.
 */
#include "judge/anonymity.h"
#include "judge/ip_address.h"
#include "judge/judge_answer.h"
#include "judge/judge_echo.h"
#include "server/http_head.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::judge {
namespace {

using server::HeadReading;
using server::HeadStatus;
using server::ReadRequestHead;

// Each header name is upper-cased, hyphens become underscores and HTTP_ is put in front, so "via"
// and "Via" both become HTTP_VIA. Both Via lines are kept in arrival order after the fixed fields.
// The expected text is exact, so any change of order or spacing fails the test.
TEST(JudgeEchoTest, EchoesAddressRequestAndEveryHeaderAsNameValueLines) {
    const HeadReading reading = ReadRequestHead("GET /judge?t=abc&x=1 HTTP/1.1\r\n"
                                                "Host: judge.test\r\n"
                                                "X-Forwarded-For: 10.1.2.3\r\n"
                                                "via: 1.1 proxy\r\n"
                                                "Via: 1.0 other\r\n\r\n");
    ASSERT_EQ(reading.status, HeadStatus::kComplete);
    EXPECT_EQ(JudgeEchoPage(reading.request, "203.0.113.7", 5000),
              "PROXY_VERIFIER_JUDGE = 1\n"
              "REMOTE_ADDR = 203.0.113.7\n"
              "REMOTE_PORT = 5000\n"
              "REQUEST_METHOD = GET\n"
              "REQUEST_URI = /judge?t=abc&x=1\n"
              "QUERY_STRING = t=abc&x=1\n"
              "SERVER_PROTOCOL = HTTP/1.1\n"
              "HTTP_HOST = judge.test\n"
              "HTTP_X_FORWARDED_FOR = 10.1.2.3\n"
              "HTTP_VIA = 1.1 proxy\n"
              "HTTP_VIA = 1.0 other\n");
}

TEST(JudgeAnswerTest, ReadsOurOwnEchoBack) {
    const HeadReading reading =
        ReadRequestHead("GET /?t=1 HTTP/1.1\r\nVia: 1.1 p\r\nX-Real-IP: ::ffff:10.0.0.9\r\n\r\n");
    const std::optional<JudgeAnswer> answer =
        ReadJudgeAnswer(JudgeEchoPage(reading.request, "2001:DB8:0:0::1", 1));
    ASSERT_TRUE(answer);
    // ours is true here and false for every foreign page below; only our own echo carries the
    // PROXY_VERIFIER_JUDGE line.
    EXPECT_TRUE(answer->ours);
    EXPECT_EQ(answer->exitAddress, "2001:db8::1");
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"VIA", "1.1 p"}, {"X_REAL_IP", "::ffff:10.0.0.9"}};
    EXPECT_EQ(answer->headers, headers);
}

struct AnswerCase {
    const char* name;
    std::string page;
    // The remaining fields are compared only when exit is set.
    std::optional<std::string> exit; // nothing: not a judge answer
    // Addresses named before the exit address, as in a JSON origin list.
    std::vector<std::string> forwarded = {};
    std::vector<std::pair<std::string, std::string>> headers = {};
};

class JudgeAnswerFormsTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(JudgeAnswerFormsTest, ReadsTheJudgeFormsAndNothingElse) {
    const AnswerCase& c = GetParam();
    const std::optional<JudgeAnswer> answer = ReadJudgeAnswer(c.page);
    // Presence is asserted first, so the field checks run only when both sides agree there is an
    // answer.
    ASSERT_EQ(answer.has_value(), c.exit.has_value());
    if (answer) {
        EXPECT_EQ(answer->exitAddress, *c.exit);
        EXPECT_EQ(answer->forwardedAddresses, c.forwarded);
        EXPECT_EQ(answer->headers, c.headers);
        EXPECT_FALSE(answer->ours);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, JudgeAnswerFormsTest,
    ::testing::Values(
        AnswerCase{"PhpJudgeInHtml",
                   "<html><body><pre>\r\nREMOTE_ADDR = 198.51.100.4\r\nHTTP_VIA = 1.1 x\r\n"
                   "REQUEST_TIME = 17\r\n</pre></body></html>",
                   "198.51.100.4",
                   {},
                   {{"VIA", "1.1 x"}}},
        AnswerCase{"NoSpacesAroundEquals",
                   "REMOTE_ADDR=198.51.100.4\nHTTP_X_REAL_IP=1.2.3.4\n",
                   "198.51.100.4",
                   {},
                   {{"X_REAL_IP", "1.2.3.4"}}},
        AnswerCase{"NoRemoteAddr", "HTTP_VIA = 1.1 x\n", std::nullopt},
        AnswerCase{"RemoteAddrNoAddress", "REMOTE_ADDR = somewhere\n", std::nullopt},
        AnswerCase{"OrdinaryPage", "<html><title>a = b</title></html>", std::nullopt},
        AnswerCase{"JsonEcho",
                   R"({"args": {"t": "x"}, "headers": {"Host": "h", "X-Forwarded-For": )"
                   R"("10.0.0.1", "Via": "1.1 \"p\""}, "origin": "10.0.0.1, 198.51.100.4",)"
                   R"( "url": "http://h/get?t=x", "n": [1, -2.5e3, true, null, {}]})",
                   "198.51.100.4",
                   {"10.0.0.1"},
                   {{"HOST", "h"}, {"X_FORWARDED_FOR", "10.0.0.1"}, {"VIA", "1.1 \"p\""}}},
        AnswerCase{"JsonEscapes",
                   R"({"origin": "198.51.100.4", "headers": {"A": "\u00e9\n"}})",
                   "198.51.100.4",
                   {},
                   {{"A", "\xC3\xA9\n"}}},
        AnswerCase{"JsonWithoutOrigin", R"({"headers": {"Via": "1.1 p"}})", std::nullopt},
        AnswerCase{"JsonOriginNoAddress", R"({"origin": "nowhere"})", std::nullopt},
        AnswerCase{"JsonCutShort", R"({"origin": "198.51.100.4", "headers": {)", std::nullopt},
        AnswerCase{"JsonTrailingBytes", R"({"origin": "198.51.100.4"} x)", std::nullopt},
        AnswerCase{"JsonTooDeep",
                   "{\"origin\": \"1.2.3.4\", \"a\": " + std::string(100, '[') +
                       std::string(100, ']') + "}",
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct AddressCase {
    const char* text;
    std::vector<std::string> addresses;
};

class AddressesInTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressesInTest, FindsEachAddressInAHeaderValue) {
    // The addresses come back in the order they appear in the text.
    EXPECT_EQ(AddressesIn(GetParam().text), GetParam().addresses);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AddressesInTest,
    ::testing::Values(AddressCase{"1.2.3.4, 5.6.7.8", {"1.2.3.4", "5.6.7.8"}},
                      AddressCase{"for=192.0.2.60;proto=http;by=203.0.113.43",
                                  {"192.0.2.60", "203.0.113.43"}},
                      AddressCase{"for=\"[2001:DB8::1]:4711\"", {"2001:db8::1"}},
                      AddressCase{"10.0.0.1:8080", {"10.0.0.1"}},
                      AddressCase{"::ffff:127.0.0.1", {"127.0.0.1"}},
                      AddressCase{"1.1 host (squid/5.7)", {}},
                      AddressCase{"127.0.0.10", {"127.0.0.10"}}, AddressCase{"", {}}));

struct LevelCase {
    const char* name;
    std::string exit;
    std::vector<std::string> forwarded;
    std::vector<std::pair<std::string, std::string>> headers;
    // False for an answer that came through a tunnel: then only the exit address is weighed
    // against the user's own.
    bool headersReachJudge;
    Anonymity level;
};

class AnonymityTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(AnonymityTest, GivesTheLevelTheAnswerShows) {
    const LevelCase& c = GetParam();
    JudgeAnswer answer;
    answer.exitAddress = c.exit;
    answer.forwardedAddresses = c.forwarded;
    answer.headers = c.headers;
    // One IPv4 and one IPv6 address stand for the user, so matching must cover both families.
    const std::vector<std::string> own = {"192.0.2.1", "2001:db8::7"};
    EXPECT_EQ(JudgeAnonymity(answer, own, c.headersReachJudge), c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnonymityTest,
    ::testing::Values(
        LevelCase{"ExitIsOwn", "192.0.2.1", {}, {}, true, Anonymity::kTransparent},
        LevelCase{"OwnInForwardedFor",
                  "198.51.100.4",
                  {},
                  {{"X_FORWARDED_FOR", "192.0.2.1"}},
                  true,
                  Anonymity::kTransparent},
        LevelCase{"OwnIpv6InForwarded",
                  "198.51.100.4",
                  {},
                  {{"FORWARDED", "for=\"[2001:db8:0::7]:1\""}},
                  true,
                  Anonymity::kTransparent},
        LevelCase{"OwnInAnyHeader",
                  "198.51.100.4",
                  {},
                  {{"X_TINYPROXY", "192.0.2.1"}},
                  true,
                  Anonymity::kTransparent},
        LevelCase{
            "OwnInJsonOrigin", "198.51.100.4", {"192.0.2.1"}, {}, true, Anonymity::kTransparent},
        LevelCase{"AddressThatOnlyStartsLikeOwn",
                  "198.51.100.4",
                  {},
                  {{"X_FORWARDED_FOR", "192.0.2.10"}},
                  true,
                  Anonymity::kAnonymous},
        LevelCase{"Via", "198.51.100.4", {}, {{"VIA", "1.1 p"}}, true, Anonymity::kAnonymous},
        LevelCase{"ProxyConnection",
                  "198.51.100.4",
                  {},
                  {{"PROXY_CONNECTION", "keep-alive"}},
                  true,
                  Anonymity::kAnonymous},
        LevelCase{"OwnAddressNamingTheJudge",
                  "198.51.100.4",
                  {},
                  {{"HOST", "192.0.2.1:8080"}, {"REFERER", "http://192.0.2.1/"}},
                  true,
                  Anonymity::kElite},
        LevelCase{"OrdinaryHeaders",
                  "198.51.100.4",
                  {},
                  {{"HOST", "j"}, {"USER_AGENT", "Mozilla/5.0"}},
                  true,
                  Anonymity::kElite},
        LevelCase{
            "TunnelViaIgnored", "198.51.100.4", {}, {{"VIA", "1.1 p"}}, false, Anonymity::kElite},
        LevelCase{"TunnelFromOwnAddress", "2001:db8::7", {}, {}, false, Anonymity::kTransparent}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnonymityTest, IsNotKnownWithoutTheUsersAddress) {
    JudgeAnswer answer;
    answer.exitAddress = "198.51.100.4";
    // With no own addresses to compare, even a plain exit address gives kNotKnown rather than any
    // level.
    EXPECT_EQ(JudgeAnonymity(answer, {}, true), Anonymity::kNotKnown);
}

TEST(AnonymityTest, OrdersLevelsByWhatTheyHide) {
    // The levels hide more in the order kElite, kAnonymous, kTransparent, and each level hides at
    // least as much as itself. kNotKnown does not count as hiding even as much as kTransparent.
    EXPECT_TRUE(HidesAtLeast(Anonymity::kElite, Anonymity::kAnonymous));
    EXPECT_TRUE(HidesAtLeast(Anonymity::kAnonymous, Anonymity::kAnonymous));
    EXPECT_FALSE(HidesAtLeast(Anonymity::kTransparent, Anonymity::kAnonymous));
    EXPECT_FALSE(HidesAtLeast(Anonymity::kNotKnown, Anonymity::kTransparent));
    // AnonymityName and AnonymityNamed are inverses for the three known levels. The capitalised
    // "Elite" is not a name AnonymityNamed accepts.
    for (const Anonymity level :
         {Anonymity::kTransparent, Anonymity::kAnonymous, Anonymity::kElite}) {
        EXPECT_EQ(AnonymityNamed(AnonymityName(level)), level);
    }
    EXPECT_EQ(AnonymityNamed("Elite"), std::nullopt);
}

} // namespace
} // namespace pv::judge
