// What Prometheus reads of the pool and the gateway: the pool's figures as the live set has
// them, few series for many countries, the gateway's last hour, and text promtool accepts.
#include "serve/gateway_metrics.h"
#include "serve/pool_metrics.h"
#include "support/promtool.h"

#include <map>

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;

using testing_support::MetricSamples;

// A set of every state: 30 live proxies in 25 countries, two sources (one with none live), a
// profile, and live ones by protocol and anonymity.
LiveSet EveryState() {
    LiveSet live;
    live.takenAtMs = kNow;
    live.states = {3, 30, 4, 2};
    live.proxies.resize(30);
    for (int i = 0; i < 25; ++i) {
        std::string code = {static_cast<char>('A' + i), 'X'};
        // The first country has six proxies, the others one each.
        live.byCountry[code] = i == 0 ? 6 : 1;
    }
    live.byProtocol = {{"http", 20}, {"socks5", 10}};
    live.byAnonymity = {{"elite", 12}, {"unknown", 18}};
    live.bySource = {{"lists", 7}};
    live.sources.resize(2);
    live.sources[0].settings.name = "lists";
    live.sources[1].settings.name = "quiet \"one\"";
    live.profiles.push_back(
        pool::ProfileCounts{.profile = "shop", .seenMs = kNow, .states = {1, 5, 2, 0}});
    return live;
}

TEST(PoolMetricsTest, TellsTheLargestCountriesByNameAndTheRestAsOther) {
    metrics::MetricsText text;
    WritePoolMetrics(text, EveryState(), {}, true);
    const auto countries =
        MetricSamples(text.Text(), "proxy_verifier_pool_live_proxies_by_country");
    EXPECT_EQ(countries.size(), kMostCountryLabels + 1);
    EXPECT_EQ(countries.at("country=\"AX\""), 6);
    EXPECT_EQ(countries.at("country=\"other\""), 5);
    double total = 0;
    for (const auto& [labels, count] : countries) {
        total += count;
    }
    EXPECT_EQ(total, 30);
}

TEST(PoolMetricsTest, TellsEveryStateEverySourceAndTheProxiesNoSourceFound) {
    metrics::MetricsText text;
    WritePoolMetrics(text, EveryState(), BanBook::Counts{.pairs = 3, .hosts = 2}, false);
    const auto states = MetricSamples(text.Text(), "proxy_verifier_pool_proxies");
    EXPECT_EQ(states, (std::map<std::string, double>{{"state=\"new\"", 3},
                                                     {"state=\"live\"", 30},
                                                     {"state=\"dead\"", 4},
                                                     {"state=\"retired\"", 2}}));
    const auto sources = MetricSamples(text.Text(), "proxy_verifier_pool_live_proxies_by_source");
    EXPECT_EQ(sources, (std::map<std::string, double>{{"source=\"lists\"", 7},
                                                      {"source=\"quiet \\\"one\\\"\"", 0}}));
    EXPECT_EQ(MetricSamples(text.Text(), "proxy_verifier_pool_live_proxies_without_source").at(""),
              23);
    EXPECT_EQ(MetricSamples(text.Text(), "proxy_verifier_pool_profile_proxies")
                  .at("profile=\"shop\",state=\"live\""),
              5);
    EXPECT_EQ(MetricSamples(text.Text(), "proxy_verifier_pool_banned_pairs").at(""), 3);
    EXPECT_EQ(MetricSamples(text.Text(), "proxy_verifier_store_up").at(""), 0);
}

TEST(PoolMetricsTest, PromtoolFindsNothingWrongWithThePoolAndTheGateway) {
    metrics::MetricsText text;
    WritePoolMetrics(text, EveryState(), BanBook::Counts{.pairs = 1, .hosts = 1}, true);
    GatewayMetrics gateway;
    gateway.CountRequest(InboundKind::kHttp, RequestOutcome::kServed, kNow);
    gateway.CountStatus(200);
    gateway.CountStatus(502);
    gateway.tries.Observe(2);
    gateway.addedSeconds.Observe(0.0004);
    gateway.CountBan(BanKind::kPattern);
    gateway.Write(text);
    EXPECT_EQ(testing_support::PromtoolProblems(text.Text()), "");
    // An empty pool too: families without a sample.
    metrics::MetricsText empty;
    WritePoolMetrics(empty, LiveSet{}, {}, true);
    EXPECT_EQ(testing_support::PromtoolProblems(empty.Text()), "");
}

TEST(GatewayMetricsTest, KeepsEachMinuteOfTheLastHourAndForgetsAnHourAgo) {
    GatewayMetrics gateway;
    const std::int64_t minute = 60 * 1000;
    const std::int64_t start = kNow - kNow % minute;
    gateway.CountRequest(InboundKind::kHttp, RequestOutcome::kServed, start);
    gateway.CountRequest(InboundKind::kSocks5, RequestOutcome::kFailed, start + 1000);
    gateway.CountRequest(InboundKind::kConnect, RequestOutcome::kServed, start + minute);
    std::vector<MinuteFigures> hour = gateway.LastHour(start + minute);
    ASSERT_EQ(hour.size(), 60U);
    EXPECT_EQ(hour[58].minute, start / minute);
    EXPECT_EQ(hour[58].requests, 2U);
    EXPECT_EQ(hour[58].failures, 1U);
    EXPECT_EQ(hour[59].requests, 1U);
    EXPECT_EQ(hour[0].requests, 0U);
    // An hour on, the first minute's slot serves a new minute and starts from nothing.
    gateway.CountRequest(InboundKind::kHttp, RequestOutcome::kServed, start + 60 * minute);
    hour = gateway.LastHour(start + 60 * minute);
    EXPECT_EQ(hour[59].requests, 1U);
    EXPECT_EQ(hour[59].failures, 0U);
    EXPECT_EQ(hour[58].requests, 0U); // 59 minutes after the start: nothing came
    EXPECT_EQ(hour[0].requests, 1U);  // the minute after the start, still within the hour
}

} // namespace
} // namespace pv::serve
