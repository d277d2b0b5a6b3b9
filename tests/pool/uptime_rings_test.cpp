#include "pool/delay_samples.h"
#include "pool/uptime_rings.h"

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

TEST(UptimeRingsTest, EachWindowCountsOnlyItsOwnSpanOfTime) {
    UptimeRings rings;
    const std::int64_t start = 100 * kDay;
    // Two days of checks every five minutes: failing the first day, passing the second.
    for (std::int64_t at = start; at < start + 2 * kDay; at += 5 * kMinute) {
        rings.Record(at, at >= start + kDay);
    }
    const std::int64_t now = start + 2 * kDay - 1;
    EXPECT_EQ(rings.UptimePercent(UptimeRings::kHour, now), 100.0);
    EXPECT_EQ(rings.Checks(UptimeRings::kHour, now), 12);
    EXPECT_EQ(rings.UptimePercent(UptimeRings::kDay, now), 100.0);
    EXPECT_EQ(rings.Checks(UptimeRings::kDay, now), 288);
    EXPECT_EQ(rings.UptimePercent(UptimeRings::kWeek, now), 50.0);

    // Three hours of silence: the hour has no check, the day lost three hours of them.
    const std::int64_t later = now + 3 * kHour;
    EXPECT_EQ(rings.UptimePercent(UptimeRings::kHour, later), std::nullopt);
    EXPECT_EQ(rings.Checks(UptimeRings::kDay, later), 288 - 36);
    // Eight days on, the week forgot them all.
    EXPECT_EQ(rings.Checks(UptimeRings::kWeek, now + 8 * kDay), 0);
    // A late result older than a ring reaches is not counted in it.
    rings.Record(start - 10 * kDay, true);
    EXPECT_EQ(rings.Checks(UptimeRings::kWeek, now), 576);
}

TEST(UptimeRingsTest, SurvivesStoringAndIgnoresWhatItDidNotWrite) {
    UptimeRings rings;
    rings.Record(5 * kDay + 7 * kMinute, true);
    rings.Record(5 * kDay + 9 * kMinute, false);
    const UptimeRings read = UptimeRings::Decode(rings.Encode());
    EXPECT_EQ(read, rings);
    EXPECT_EQ(read.UptimePercent(UptimeRings::kDay, 5 * kDay + kHour), 50.0);
    EXPECT_EQ(UptimeRings::Decode("short"), UptimeRings());
    EXPECT_EQ(UptimeRings::Decode(""), UptimeRings());
}

TEST(DelaySamplesTest, KeepDelaysAndFailuresAndGivePercentiles) {
    std::string samples;
    AppendDelaySample(samples, true, 120);
    AppendDelaySample(samples, false, 999);
    AppendDelaySample(samples, true, 1000000); // beyond what two bytes hold: the largest
    samples += 'x';                            // a torn tail
    const std::vector<DelaySample> read = ReadDelaySamples(samples);
    ASSERT_EQ(read.size(), 3U);
    EXPECT_TRUE(read[0].success);
    EXPECT_EQ(read[0].delayMs, 120);
    EXPECT_FALSE(read[1].success);
    EXPECT_EQ(read[2].delayMs, 65534);

    std::vector<std::int64_t> delays = {500, 100, 400, 200, 300, 900, 700, 600, 800, 1000};
    EXPECT_EQ(DelayPercentile(delays, 50), 500);
    EXPECT_EQ(DelayPercentile(delays, 90), 900);
    std::vector<std::int64_t> one = {42};
    EXPECT_EQ(DelayPercentile(one, 90), 42);
    std::vector<std::int64_t> none;
    EXPECT_EQ(DelayPercentile(none, 50), std::nullopt);
}

} // namespace
} // namespace pv::pool
