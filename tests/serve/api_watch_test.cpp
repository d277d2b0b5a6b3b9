// What the API tells whoever watches the pool: the busiest upstreams, what the dashboard
// charts, and Prometheus' page, on the API's port and on a port of its own.
#include "serve/api_answers.h"
#include "server/http_head.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kMinute = 60 * 1000;

LiveProxy Proxy(std::optional<double> uptimeDay, std::optional<std::int64_t> medianMs,
                std::optional<std::int64_t> lastMs) {
    LiveProxy proxy;
    proxy.uptimeDay = uptimeDay;
    proxy.delayMedianMs = medianMs;
    proxy.delayMs = lastMs;
    return proxy;
}

class ApiWatchTest : public testing::Test {
protected:
    ApiWatchTest() {
        live_.takenAtMs = kNow;
        live_.states = {1, 5, 2, 0};
        // Uptimes on and around the buckets' bounds; the delay is the median, or the last
        // check's while there is none.
        live_.proxies = {Proxy(100, 99, 5000), Proxy(99, 100, 1), Proxy(49.9, std::nullopt, 250),
                         Proxy(std::nullopt, std::nullopt, std::nullopt), Proxy(95, 5000, 1)};
        for (const char* host : {"b.example", "a.example", "b.example"}) {
            bans_.Record(
                pool::SiteResult{.id = static_cast<std::int64_t>(bans_.CountActive(kNow).pairs + 1),
                                 .host = host,
                                 .atMs = kNow,
                                 .banned = true,
                                 .reason = "answered 429"});
        }
        // A thousand cycles a minute apart, every other one with states.
        for (int i = 0; i < 1000; ++i) {
            history_.push_back(pool::CycleFigures{
                .startedMs = kNow - (1000 - i) * kMinute,
                .endedMs = kNow - (1000 - i) * kMinute + 1000,
                .checked = 8,
                .good = 5,
                .states =
                    i % 2 == 1 ? std::optional(std::array{0, i, 8 - i % 8, 0}) : std::nullopt});
        }
        gateway_.CountRequest(InboundKind::kHttp, RequestOutcome::kFailed, kNow);
        top_ = {pool::TrafficRecord{.id = 3,
                                    .hostPort = "[::1]:3128",
                                    .state = pool::PoolState::kLive,
                                    .figures = pool::TrafficFigures{.requests = 12,
                                                                    .failures = 1,
                                                                    .bytesIn = 4096,
                                                                    .bytesOut = 512,
                                                                    .lastUsedMs = kNow}}};
        page_.Add([](metrics::MetricsText& text) { text.Sample("up", {}, std::int64_t{1}); });
    }

    ApiAnswer Get(const std::string& target, bool withGateway = true, bool metricsOnly = false) {
        const server::RequestHead request{
            .method = "GET", .target = target, .version = "HTTP/1.1", .headers = {}};
        return AnswerApiRequest(request, {},
                                ApiContext{.live = live_,
                                           .nowMs = kNow,
                                           .random = random_,
                                           .record = record_,
                                           .bans = bans_,
                                           .storeError = {},
                                           .stale = false,
                                           .staleReason = {},
                                           .metrics = &page_,
                                           .metricsOnly = metricsOnly,
                                           .gateway = withGateway ? &gateway_ : nullptr,
                                           .topTraffic = &top_,
                                           .history = &history_});
    }

    LiveSet live_;
    std::mt19937_64 random_{7};
    BanBook bans_{pool::BanSettings{}};
    std::function<bool(pool::ServedResult)> record_ = [](pool::ServedResult) { return true; };
    std::vector<pool::CycleFigures> history_;
    GatewayMetrics gateway_;
    std::vector<pool::TrafficRecord> top_;
    metrics::MetricsPage page_;
};

TEST_F(ApiWatchTest, StatsListTheBusiestUpstreamsOnlyWhenAsked) {
    EXPECT_FALSE(nlohmann::json::parse(Get("/stats").body).contains("upstreams"));
    const nlohmann::json stats = nlohmann::json::parse(Get("/stats?upstreams=1").body);
    EXPECT_EQ(stats["upstreams"], nlohmann::json::parse(R"([{"proxy":"[::1]:3128",
        "state":"live","requests":12,"failures":1,"bytes_in":4096,"bytes_out":512,
        "last_used":"2027-01-15T08:00:00Z"}])"));
}

TEST_F(ApiWatchTest, DashboardDataSortsTheLiveProxiesIntoBucketsAndThinsTheWeek) {
    const ApiAnswer answer = Get("/dashboard/data");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const nlohmann::json data = nlohmann::json::parse(answer.body);
    EXPECT_EQ(data["states"],
              (nlohmann::json{{"new", 1}, {"live", 5}, {"dead", 2}, {"retired", 0}}));
    const auto counts = [](const nlohmann::json& buckets) {
        std::vector<int> each;
        for (const nlohmann::json& bucket : buckets) {
            each.push_back(bucket["count"]);
        }
        return each;
    };
    // <50, 50-80, 80-90, 90-95, 95-99, 99-100: 49.9; 95; 99 and 100.
    EXPECT_EQ(counts(data["uptime"]), (std::vector{1, 0, 0, 0, 1, 2}));
    EXPECT_EQ(data["uptime_unknown"], 1);
    // <100, 100-250, 250-500, 500-1000, 1000-2000, 2000-5000, >=5000: 99; 100; 250 (the last
    // check's); 5000.
    EXPECT_EQ(counts(data["delay"]), (std::vector{1, 1, 1, 0, 0, 0, 1}));
    EXPECT_EQ(data["bans_by_host"],
              nlohmann::json::parse(
                  R"([{"host":"b.example","pairs":2},{"host":"a.example","pairs":1}])"));
    // 500 cycles with states, thinned to a point every half hour at most; the last point is
    // the last cycle's.
    const nlohmann::json& history = data["history"];
    EXPECT_LE(history.size(), 7U * 48);
    EXPECT_GE(history.size(), 250U);
    EXPECT_EQ(history.back()["live"], 999);
    EXPECT_EQ(history.back()["time"], "2027-01-15T07:59:01Z");
    const nlohmann::json& minutes = data["gateway_minutes"];
    ASSERT_EQ(minutes.size(), 60U);
    EXPECT_EQ(minutes.back()["requests"], 1);
    EXPECT_EQ(minutes.back()["failures"], 1);
    EXPECT_TRUE(
        nlohmann::json::parse(Get("/dashboard/data", false).body)["gateway_minutes"].is_null());
}

TEST_F(ApiWatchTest, MetricsAreServedBesideTheApiOrAloneOnTheirPort) {
    const ApiAnswer metrics = Get("/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.contentType, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(metrics.body, "up 1\n");
    EXPECT_EQ(Get("/metrics", true, true).body, "up 1\n");
    EXPECT_EQ(Get("/stats", true, true).status, 404);
    EXPECT_EQ(Get("/", true, true).status, 404);
}

} // namespace
} // namespace pv::serve
