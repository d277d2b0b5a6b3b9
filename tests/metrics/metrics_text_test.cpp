#include "metrics/metric_values.h"
#include "metrics/metrics_text.h"

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pv::metrics {
namespace {

struct LabelCase {
    std::string value;
    std::string written;
};

const LabelCase kLabelCases[] = {
    {"plain", R"(plain)"},
    {"back\\slash", R"(back\\slash)"},
    {"a \"quoted\" word", R"(a \"quoted\" word)"},
    {"two\nlines", R"(two\nlines)"},
    {"中文", "中文"},
    {"", ""},
};

class LabelEscapeTest : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelEscapeTest, WritesTheValueAsTheFormatReadsIt) {
    MetricsText text;
    text.Sample("m", {{"l", GetParam().value}}, std::int64_t{1});
    EXPECT_EQ(text.Text(), "m{l=\"" + GetParam().written + "\"} 1\n");
}

INSTANTIATE_TEST_SUITE_P(Values, LabelEscapeTest, testing::ValuesIn(kLabelCases));

TEST(MetricsTextTest, WritesHelpAndTypeBeforeTheSamplesWithHelpEscaped) {
    MetricsText text;
    text.Family("m_total", "counter", "counts a\\b\nand \"more\"");
    text.Sample("m_total", {{"a", "1"}, {"b", "2"}}, std::uint64_t{7});
    text.Sample("m_total", {}, 0.25);
    EXPECT_EQ(text.Text(), "# HELP m_total counts a\\\\b\\nand \"more\"\n"
                           "# TYPE m_total counter\n"
                           "m_total{a=\"1\",b=\"2\"} 7\n"
                           "m_total 0.25\n");
}

TEST(MetricsTextTest, WritesAHistogramCumulativeWithItsInfiniteBucketSumAndCount) {
    static constexpr std::array<double, 3> kBounds = {0.1, 1, 10};
    Histogram histogram(kBounds);
    // A value on a bound belongs to that bound's bucket (le: less or equal).
    for (const double value : {0.05, 0.1, 0.5, 1.0, 20.0}) {
        histogram.Observe(value);
    }
    MetricsText text;
    text.Histogram("h_seconds", {{"k", "v"}}, histogram.Snapshot());
    EXPECT_EQ(text.Text(), "h_seconds_bucket{k=\"v\",le=\"0.1\"} 2\n"
                           "h_seconds_bucket{k=\"v\",le=\"1\"} 4\n"
                           "h_seconds_bucket{k=\"v\",le=\"10\"} 4\n"
                           "h_seconds_bucket{k=\"v\",le=\"+Inf\"} 5\n"
                           "h_seconds_sum{k=\"v\"} 21.65\n"
                           "h_seconds_count{k=\"v\"} 5\n");
}

TEST(MetricsTextTest, WritesNumbersThatAreNotFiniteAsTheFormatNamesThem) {
    MetricsText text;
    text.Sample("a", {}, std::numeric_limits<double>::infinity());
    text.Sample("b", {}, -std::numeric_limits<double>::infinity());
    text.Sample("c", {}, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(text.Text(), "a +Inf\nb -Inf\nc NaN\n");
}

TEST(MetricValuesTest, CountsFromManyThreadsWithoutLosingOne) {
    Counter counter;
    Histogram histogram(kSecondsBounds);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                counter.Add();
                histogram.Observe(0.001);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter.Value(), 40000U);
    const HistogramSnapshot snapshot = histogram.Snapshot();
    EXPECT_EQ(snapshot.count, 40000U);
    EXPECT_NEAR(snapshot.sum, 40.0, 1e-6);
}

} // namespace
} // namespace pv::metrics
