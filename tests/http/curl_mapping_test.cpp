/*
 * Checks two mappings onto libcurl. UrlForCurl percent-escapes the bytes a URL cannot hold,
 * including non-ASCII text, while leaving reserved and unreserved characters and escapes already
 * written untouched. ConnectLimitsFor turns the resolve and connect time-outs into libcurl's
 * connect time-out plus an optional resolve limit of the request's own.
 */
#include "http/connect_limits.h"
#include "http/url_for_curl.h"

#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace pv::http {
namespace {

// cp936 is the URL as the program holds it; sent is what must reach libcurl.
struct UrlCase {
    const char* name;
    std::string cp936;
    std::string sent;
};

class UrlForCurlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlForCurlTest, EscapesWhatAUrlCannotHold) {
    EXPECT_EQ(UrlForCurl(GetParam().cp936), GetParam().sent);
}

// EscapesStay keeps %20 and even the malformed %zz and the lone trailing %, so nothing is escaped
// twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlForCurlTest,
    testing::Values(
        UrlCase{"Plain", "http://www.baidu.com/s?wd=1&x=[a]#top",
                "http://www.baidu.com/s?wd=1&x=[a]#top"},
        UrlCase{"AllReservedAndUnreserved",
                "http://h/-._~:/?#[]@!$&'()*+,;=", "http://h/-._~:/?#[]@!$&'()*+,;="},
        UrlCase{"Blank", "http://h/s?wd=a b", "http://h/s?wd=a%20b"},
        UrlCase{"EscapesStay", "http://h/a%20b%zz%", "http://h/a%20b%zz%"},
        UrlCase{"Unsafe", "http://h/\"<>\\^`{|}", "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        UrlCase{"Controls", std::string("http://h/\t\r\n\x7F\x01", 14), "http://h/%09%0D%0A%7F%01"},
        UrlCase{"Chinese", "http://h/\xB0\xD9\xB6\xC8", "http://h/%E7%99%BE%E5%BA%A6"}),
    [](const testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

// Expected connect time-out when the connect time-out is zero or negative: the largest int, never
// libcurl's 0.
constexpr long kNoLimit = INT_MAX;

struct LimitsCase {
    int resolveMs;
    int connectMs;
    long curlConnectTimeoutMs;
    // nullopt means no resolve limit of the request's own.
    std::optional<int> resolveLimitMs;
};

class ConnectLimitsTest : public testing::TestWithParam<LimitsCase> {};

// libcurl's 0 is its own default of 300 s, so "no limit" must never reach it as 0.
TEST_P(ConnectLimitsTest, MapsTheTimeOutsOntoLibcurl) {
    const LimitsCase& c = GetParam();
    const ConnectLimits limits = ConnectLimitsFor(c.resolveMs, c.connectMs);
    EXPECT_EQ(limits.curlConnectTimeoutMs, c.curlConnectTimeoutMs);
    EXPECT_EQ(limits.resolveMs, c.resolveLimitMs);
}

// Traced: the curl connect time-out is the larger of two positive values (2000 and 7000 give 7000,
// 9000 and 3000 give 9000, the resolve limit then 9000); a resolve time-out of 0 or -1 gives no
// resolve limit, and a connect time-out of 0 or -20 gives kNoLimit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectLimitsTest,
    testing::Values(LimitsCase{5000, 5000, 5000, 5000}, LimitsCase{2000, 7000, 7000, 2000},
                    LimitsCase{9000, 3000, 9000, 9000}, LimitsCase{0, 4000, 4000, std::nullopt},
                    LimitsCase{-1, 4000, 4000, std::nullopt}, LimitsCase{3000, 0, kNoLimit, 3000},
                    LimitsCase{3000, -20, kNoLimit, 3000},
                    LimitsCase{0, 0, kNoLimit, std::nullopt}));

} // namespace
} // namespace pv::http
