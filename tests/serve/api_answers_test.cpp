// The API's answers to what clients send: reports of a proxy in any notation a list takes,
// and numbers that are no numbers.
#include "serve/api_answers.h"
#include "server/http_head.h"

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

LiveProxy Live(std::int64_t id, proxylist::ProxyProtocol protocol, std::string host,
               std::string port, std::string user = {}, std::string password = {}) {
    LiveProxy proxy;
    proxy.id = id;
    proxy.protocol = protocol;
    proxy.host = std::move(host);
    proxy.port = std::move(port);
    proxy.user = std::move(user);
    proxy.password = std::move(password);
    proxy.url = std::string(proxylist::ProtocolName(proxy.protocol)) + "://" +
                (proxy.user.empty() ? "" : proxy.user + ":" + proxy.password + "@") + proxy.host +
                ":" + proxy.port;
    return proxy;
}

class ApiAnswersTest : public ::testing::Test {
protected:
    ApiAnswersTest() {
        using proxylist::ProxyProtocol;
        live_.proxies = {Live(1, ProxyProtocol::kHttp, "127.0.0.1", "38556"),
                         Live(2, ProxyProtocol::kSocks5, "10.0.0.7", "1080", "user", "pw"),
                         Live(3, ProxyProtocol::kSocks4, "[2001:db8::1]", "1080")};
        for (std::size_t i = 0; i < live_.proxies.size(); ++i) {
            live_.byUrl.emplace(live_.proxies[i].url, i);
        }
    }

    ApiAnswer Ask(const std::string& method, const std::string& target,
                  const std::string& body = {}) {
        const server::RequestHead request{
            .method = method, .target = target, .version = "HTTP/1.1", .headers = {}};
        return AnswerApiRequest(request, body,
                                ApiContext{.live = live_,
                                           .nowMs = 1000,
                                           .random = random_,
                                           .record = record_,
                                           .bans = bans_,
                                           .storeError = {},
                                           .stale = false,
                                           .staleReason = {}});
    }

    LiveSet live_;
    std::mt19937_64 random_{7};
    BanBook bans_{pool::BanSettings{}};
    std::vector<pool::ServedResult> recorded_;
    std::function<bool(pool::ServedResult)> record_ = [this](pool::ServedResult result) {
        recorded_.push_back(std::move(result));
        return true;
    };
};

TEST_F(ApiAnswersTest, AReportNamesItsProxyInAnyNotationAListTakes) {
    struct Case {
        std::string proxy;
        std::int64_t id; // 0: no live proxy is that one
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:38556", 1},
        {"127.0.0.1:38556", 1},
        {"127.0.0.1:38556----412----ok", 1},
        {"socks5://user:pw@10.0.0.7:1080", 2},
        {"user:pw@10.0.0.7:1080", 2},
        {"10.0.0.7:1080:user:pw", 2},
        {"10.0.0.7:1080", 2},
        {"[2001:db8::1]:1080", 3},
        {"socks4://[2001:db8::1]:1080", 3},
        {"https://127.0.0.1:38556", 0},
        {"user:wrong@10.0.0.7:1080", 0},
        {"127.0.0.1:38557", 0},
        {"not a proxy", 0},
    };
    for (const Case& test : cases) {
        recorded_.clear();
        const ApiAnswer answer =
            Ask("POST", "/report", R"({"proxy": ")" + test.proxy + R"(", "ok": false})");
        if (test.id == 0) {
            EXPECT_EQ(answer.status, 404) << test.proxy;
            EXPECT_TRUE(recorded_.empty()) << test.proxy;
            continue;
        }
        EXPECT_EQ(answer.status, 202) << test.proxy << answer.body;
        ASSERT_EQ(recorded_.size(), 1u) << test.proxy;
        EXPECT_EQ(recorded_[0].id, test.id) << test.proxy;
        EXPECT_FALSE(recorded_[0].success);
    }
}

TEST_F(ApiAnswersTest, NumbersThatAreNoNumbersAreRefused) {
    for (const char* query : {"min_uptime=nan", "min_uptime=inf", "min_uptime=-inf",
                              "min_uptime=100.1", "max_delay=-1", "max_delay=nan", "limit=0"}) {
        const ApiAnswer answer = Ask("GET", std::string("/proxies?") + query);
        EXPECT_EQ(answer.status, 400) << query << answer.body;
    }
    EXPECT_EQ(Ask("GET", "/proxies?min_uptime=99.5").status, 200);
}

} // namespace
} // namespace pv::serve
