#include "metrics/process_metrics.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace pv::metrics {
namespace {

// A /proc/PID/stat line whose command name holds blanks and parentheses: utime 250, stime
// 150, starttime 1000 ticks, vsize 4096000, rss 300 pages.
constexpr std::string_view kStatLine =
    "4242 (odd (name) here) S 1 4242 4242 0 -1 4194560 500 0 0 0 250 150 0 0 20 0 3 0 1000 "
    "4096000 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0";

TEST(ProcessMetricsTest, ReadsTheFieldsAfterACommandNameWithParentheses) {
    const std::optional<ProcessFigures> figures = ReadProcStat(kStatLine, 100, 4096, 1.7e9);
    ASSERT_TRUE(figures);
    EXPECT_DOUBLE_EQ(figures->cpuSeconds, 4.0);
    EXPECT_DOUBLE_EQ(figures->startTimeSeconds, 1.7e9 + 10.0);
    EXPECT_EQ(figures->virtualBytes, 4096000);
    EXPECT_EQ(figures->residentBytes, 300 * 4096);
}

TEST(ProcessMetricsTest, ReadsNothingOfALineThatIsNoStatLine) {
    for (const std::string_view line : {"", "4242 no parentheses", "4242 (name) S 1 2 3",
                                        "4242 (name) S 1 2 3 4 5 6 7 8 9 10 x y 13 14 15 16 "
                                        "17 18 19 20 21 22 23"}) {
        EXPECT_FALSE(ReadProcStat(line, 100, 4096, 0)) << line;
    }
}

TEST(ProcessMetricsTest, TellsThisProcessAsTheSystemSeesIt) {
    const ProcessFigures figures = ThisProcessFigures();
    EXPECT_GT(figures.residentBytes, 0);
    EXPECT_GT(figures.openFiles, 2); // standard input, output and error at least
    EXPECT_GT(figures.maxFiles, 0);
    EXPECT_GT(figures.startTimeSeconds, 1.6e9);
    MetricsText text;
    WriteProcessMetrics(text, figures);
    EXPECT_NE(text.Text().find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
    EXPECT_NE(text.Text().find("process_open_fds " + std::to_string(figures.openFiles) + "\n"),
              std::string::npos);
}

} // namespace
} // namespace pv::metrics
