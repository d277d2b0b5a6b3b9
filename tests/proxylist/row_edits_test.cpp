#include "proxylist/proxy_file.h"
#include "proxylist/proxy_table.h"
#include "proxylist/row_duplicates.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::proxylist {
namespace {

std::vector<std::string> Column(const ProxyTable& table, int column) {
    std::vector<std::string> cells;
    for (int row = 0; row < table.RowCount(); ++row) {
        cells.push_back(table.GetCellText(row, column));
    }
    return cells;
}

int AppendLine(ProxyTable& table, std::string_view line) {
    const std::optional<ProxyAddress> proxy = ParseProxyLine(line);
    return proxy ? table.AppendProxyRow(*proxy) : -1;
}

TEST(RemoveRowsTest, LaterRowsMoveUpWithTheirLoginsResultsAndReveals) {
    ProxyTable table;
    AppendLine(table, "10.0.0.1:80");
    AppendLine(table, "socks5://alice:secret@10.0.0.2:1080");
    AppendLine(table, "10.0.0.3:80");
    AppendLine(table, "http://bob:pw@10.0.0.4:3128");
    RowReveal reveal;
    reveal.exitAddress = "203.0.113.4";
    reveal.country = "DE";
    table.SetResult(3, "120", "ok", kValid, RowOutcome::kValid, {}, reveal);
    table.TakeChanges();

    EXPECT_EQ(table.RemoveRows({2, 0, 2, 99, -1}), 2);
    ASSERT_EQ(table.RowCount(), 2);
    EXPECT_EQ(Column(table, kNumberColumn), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(table.ReadRow(0)->ProxyNotation(), "socks5://alice:secret@10.0.0.2:1080");
    const std::optional<ProxyRow> moved = table.ReadRow(1);
    EXPECT_EQ(moved->ProxyNotation(), "http://bob:pw@10.0.0.4:3128");
    EXPECT_EQ(moved->delay, "120");
    EXPECT_EQ(moved->outcome, RowOutcome::kValid);
    ASSERT_TRUE(moved->reveal);
    EXPECT_EQ(moved->reveal->exitAddress, "203.0.113.4");
    // The view starts over.
    const TableChanges changes = table.TakeChanges();
    EXPECT_TRUE(changes.rowsRemoved);
    EXPECT_EQ(changes.rowCount, 2);
    // A row appended now is numbered on from the rows left.
    AppendLine(table, "10.0.0.5:80");
    EXPECT_EQ(table.GetCellText(2, kNumberColumn), "3");
    EXPECT_EQ(table.RemoveRows({}), 0);
}

TEST(DuplicateRowsTest, SameProtocolHostPortAndLoginRepeatAnEarlierRow) {
    ProxyTable table;
    for (const char* line : {
             "10.0.0.1:80",                // 0
             "10.0.0.1:80",                // 1: repeats 0
             "http://10.0.0.1:80",         // 2: another protocol
             "10.0.0.1:8080",              // 3: another port
             "socks5://a:b@10.0.0.1:1080", // 4
             "socks5://a:c@10.0.0.1:1080", // 5: another password
             "socks5://a:b@10.0.0.1:1080", // 6: repeats 4
             "10.0.0.1:80",                // 7: repeats 0
         }) {
        AppendLine(table, line);
    }
    EXPECT_EQ(DuplicateRows(table), (std::vector<int>{1, 6, 7}));

    ProxyKeys keys(table);
    EXPECT_FALSE(keys.Add(*ParseProxyLine("10.0.0.1:80")));
    EXPECT_FALSE(keys.Add(*ParseProxyLine("socks5://a:c@10.0.0.1:1080")));
    EXPECT_TRUE(keys.Add(*ParseProxyLine("socks5h://a:c@10.0.0.1:1080")));
    EXPECT_FALSE(keys.Add(*ParseProxyLine("socks5h://a:c@10.0.0.1:1080")));
    // Fields are told apart by their lengths, not by where a separator falls.
    EXPECT_TRUE(keys.Add(*ParseProxyLine("10.0.0.1:80:ab:c")));
    EXPECT_TRUE(keys.Add(*ParseProxyLine("10.0.0.1:80:a:bc")));
}

struct TextLinesCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines; // every line handed over
    std::uint64_t tooLong = 0;
    bool stoppedEarly = false;
};

class TextLinesTest : public testing::TestWithParam<TextLinesCase> {};

TEST_P(TextLinesTest, SplitsAsAFileIsRead) {
    const TextLinesCase& lines = GetParam();
    std::vector<std::string> seen;
    const ListReadReport report = ForEachProxyLineIn(
        lines.text, [&seen](std::string_view line, const std::optional<ProxyAddress>&) {
            seen.emplace_back(line);
        });
    EXPECT_EQ(seen, lines.lines);
    EXPECT_EQ(report.tooLongLines, lines.tooLong);
    EXPECT_EQ(report.stoppedEarly.has_value(), lines.stoppedEarly);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextLinesTest,
    testing::Values(
        TextLinesCase{"lf_and_crlf",
                      "1.1.1.1:80\r\n2.2.2.2:80\n3.3.3.3:80",
                      {"1.1.1.1:80", "2.2.2.2:80", "3.3.3.3:80"}},
        TextLinesCase{"empty_lines_kept_for_counting", "\n\n1.1.1.1:80\n", {"", "", "1.1.1.1:80"}},
        // A line feed as the second byte of a character joins the lines.
        TextLinesCase{
            "second_byte_line_feed", std::string("a\xB0\n1:80\nb:2"), {"a\xB0\n1:80", "b:2"}},
        TextLinesCase{"nul_ends_the_text",
                      std::string("1.1.1.1:80\n2.2\0.2.2:80\n", 23),
                      {"1.1.1.1:80", "2.2"},
                      0,
                      true},
        TextLinesCase{"ctrl_z_at_the_very_end_says_nothing", "1.1.1.1:80\x1A", {"1.1.1.1:80"}},
        TextLinesCase{"too_long", std::string(70 * 1024, 'x') + "\n1.1.1.1:80", {"1.1.1.1:80"}, 1}),
    [](const testing::TestParamInfo<TextLinesCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace pv::proxylist
