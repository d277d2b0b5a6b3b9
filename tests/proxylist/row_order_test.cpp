#include "proxylist/proxy_table.h"
#include "proxylist/row_order.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::proxylist {
namespace {

using judge::Anonymity;

// A row as a test writes it: its line, and what a check found, if one ran.
struct FixtureRow {
    FixtureRow(std::string line_, std::string delay_ = {},
               RowOutcome outcome_ = RowOutcome::kUnchecked, std::string exitAddress_ = {},
               Anonymity anonymity_ = Anonymity::kNotKnown, std::string country_ = {})
        : line(std::move(line_))
        , delay(std::move(delay_))
        , outcome(outcome_)
        , exitAddress(std::move(exitAddress_))
        , anonymity(anonymity_)
        , country(std::move(country_)) {}

    std::string line;
    std::string delay; // empty: never checked
    RowOutcome outcome = RowOutcome::kUnchecked;
    std::string exitAddress;
    Anonymity anonymity = Anonymity::kNotKnown;
    std::string country;
};

void Fill(ProxyTable& table, const std::vector<FixtureRow>& rows) {
    for (const FixtureRow& fixture : rows) {
        const std::optional<ProxyAddress> proxy = ParseProxyLine(fixture.line);
        ASSERT_TRUE(proxy) << fixture.line;
        const int row = table.AppendProxyRow(*proxy);
        if (fixture.outcome == RowOutcome::kUnchecked) {
            continue;
        }
        RowReveal reveal;
        reveal.exitAddress = fixture.exitAddress;
        reveal.anonymity = fixture.anonymity;
        reveal.country = fixture.country;
        table.SetResult(row, fixture.delay, "status", IsValid(fixture.outcome) ? kValid : kInvalid,
                        fixture.outcome, {}, reveal);
    }
}

// Eight rows with a little of everything: addresses of both families and a name, ports
// that are and are not numbers, every outcome, and what checks learned on some rows only.
const std::vector<FixtureRow> kRows = {
    {"10.0.0.9:8080", "350", RowOutcome::kValid, "203.0.113.9", Anonymity::kElite, "DE"},
    {"socks5://10.0.0.10:1080", "*/*", RowOutcome::kInvalid},
    {"[2001:db8::1]:3128", "12000", RowOutcome::kSlowValid, "198.51.100.2", Anonymity::kTransparent,
     "US"},
    {"proxy.example:80"},
    {"9.9.9.9:abc", "*/*", RowOutcome::kTimeout},
    {"http://10.0.0.2:80", "90", RowOutcome::kValid, "203.0.113.1", Anonymity::kAnonymous, "CN"},
    {"10.0.0.10:81"},
    {"https://user:pw@10.0.0.1:443", "350", RowOutcome::kValid},
};

struct SortCase {
    SortColumn column;
    std::vector<int> ascending;
    std::vector<int> descending;
};

class SortTest : public testing::TestWithParam<SortCase> {};

TEST_P(SortTest, OrdersByTheColumnKeepsRowsWithoutAValueLastAndTiesInListOrder) {
    ProxyTable table;
    Fill(table, kRows);
    const SortCase& sort = GetParam();
    EXPECT_EQ(SortedRows(table, {sort.column, false}), sort.ascending);
    EXPECT_EQ(SortedRows(table, {sort.column, true}), sort.descending);
}

INSTANTIATE_TEST_SUITE_P(
    EachKindOfColumn, SortTest,
    testing::Values(
        SortCase{SortColumn::kNumber, {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}},
        // 9.9.9.9 before 10.x by value, not by text; IPv6 after IPv4; the name last.
        SortCase{SortColumn::kHost, {4, 7, 5, 0, 1, 6, 2, 3}, {3, 2, 1, 6, 0, 5, 7, 4}},
        // A port that is no number after those that are.
        SortCase{SortColumn::kPort, {3, 5, 6, 7, 1, 2, 0, 4}, {4, 0, 2, 1, 7, 6, 3, 5}},
        SortCase{SortColumn::kDelay, {5, 0, 7, 2, 1, 3, 4, 6}, {2, 0, 7, 5, 1, 3, 4, 6}},
        SortCase{SortColumn::kStatus, {0, 2, 5, 7, 1, 4, 3, 6}, {4, 1, 0, 2, 5, 7, 3, 6}},
        SortCase{SortColumn::kProtocol, {5, 7, 1, 0, 2, 3, 4, 6}, {1, 7, 5, 0, 2, 3, 4, 6}},
        SortCase{SortColumn::kExitAddress, {2, 5, 0, 1, 3, 4, 6, 7}, {0, 5, 2, 1, 3, 4, 6, 7}},
        SortCase{SortColumn::kAnonymity, {2, 5, 0, 1, 3, 4, 6, 7}, {0, 5, 2, 1, 3, 4, 6, 7}},
        SortCase{SortColumn::kCountry, {5, 0, 2, 1, 3, 4, 6, 7}, {2, 0, 5, 1, 3, 4, 6, 7}}));

TEST(SortedRowsTest, RowsThatTieKeepTheirListOrderEitherWay) {
    ProxyTable table;
    for (int i = 0; i < 1000; ++i) {
        table.AppendProxyRow("10.0.0.1", "80");
    }
    const std::vector<int> sorted = SortedRows(table, {SortColumn::kHost, true});
    ASSERT_EQ(sorted.size(), 1000U);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

struct FilterCase {
    const char* name;
    RowFilter filter;
    std::vector<int> shown;
};

class FilterTest : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, ShowsTheRowsThatPassEveryPartInTheGivenOrder) {
    ProxyTable table;
    Fill(table, kRows);
    const FilterCase& filter = GetParam();
    EXPECT_EQ(FilteredRows(table, nullptr, filter.filter), filter.shown);
    // Over a sorted order the same rows, in that order.
    const std::vector<int> byDelay = SortedRows(table, {SortColumn::kDelay, false});
    std::vector<int> expected;
    for (const int row : byDelay) {
        if (std::find(filter.shown.begin(), filter.shown.end(), row) != filter.shown.end()) {
            expected.push_back(row);
        }
    }
    EXPECT_EQ(FilteredRows(table, &byDelay, filter.filter), expected);
}

RowFilter Text(std::string text) {
    RowFilter filter;
    filter.text = std::move(text);
    return filter;
}
RowFilter State(StateFilter state) {
    RowFilter filter;
    filter.state = state;
    return filter;
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, FilterTest,
    testing::Values(
        FilterCase{"none", {}, {0, 1, 2, 3, 4, 5, 6, 7}},
        FilterCase{"host part", Text("10.0.0.1"), {1, 6, 7}}, FilterCase{"port", Text("8080"), {0}},
        FilterCase{"user in any case", Text("USER"), {7}},
        FilterCase{"across the colon", Text("0.10:10"), {1}},
        FilterCase{"name in any case", Text("Example"), {3}},
        FilterCase{"nothing", Text("zzz"), {}},
        FilterCase{"valid, slow included", State(StateFilter::kValid), {0, 2, 5, 7}},
        FilterCase{"invalid", State(StateFilter::kInvalid), {1}},
        FilterCase{"time-out", State(StateFilter::kTimeout), {4}},
        FilterCase{"not checked", State(StateFilter::kUnchecked), {3, 6}},
        FilterCase{
            "protocol", RowFilter{{}, StateFilter::kAll, ProxyProtocol::kSocks5, {}, {}}, {1}},
        FilterCase{"anonymity",
                   RowFilter{{}, StateFilter::kAll, std::nullopt, Anonymity::kElite, {}},
                   {0}},
        FilterCase{"country in any case",
                   RowFilter{{}, StateFilter::kAll, std::nullopt, std::nullopt, "us"},
                   {2}},
        FilterCase{"text and state",
                   RowFilter{"10.0.0", StateFilter::kValid, std::nullopt, std::nullopt, {}},
                   {0, 5, 7}},
        FilterCase{"state and protocol that no row has both of",
                   RowFilter{{}, StateFilter::kValid, ProxyProtocol::kSocks5, std::nullopt, {}},
                   {}}),
    [](const testing::TestParamInfo<FilterCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(FilteredRowsTest, RowsAppendedAfterTheOrderFollowItWhenTheyPass) {
    ProxyTable table;
    Fill(table, {{"10.0.0.3:80"}, {"10.0.0.1:80"}});
    const std::vector<int> order = SortedRows(table, {SortColumn::kHost, false});
    Fill(table, {{"10.0.0.2:80"}, {"192.168.0.1:80"}});
    EXPECT_EQ(FilteredRows(table, &order, Text("10.0.0")), (std::vector<int>{1, 0, 2}));
}

TEST(FilteredRowsTest, TextIsMatchedByWholeDoubleByteCharacters) {
    ProxyTable table;
    // "\xB0\xA1" is one character; "\xA1\xB0" spans two, so it is not in the host.
    table.AppendProxyRow("\xB0\xA1\xB0\xA1", "80");
    EXPECT_EQ(FilteredRows(table, nullptr, Text("\xA1\xB0")), std::vector<int>{});
    EXPECT_EQ(FilteredRows(table, nullptr, Text("\xB0\xA1")), std::vector<int>{0});
}

} // namespace
} // namespace pv::proxylist
