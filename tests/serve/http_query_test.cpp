/*
 * Checks that ReadRequestTarget splits a target at '?' into a percent-decoded path and an ordered
 * list of decoded name and value pairs, or reads nothing when an escape is broken. Parameter then
 * looks a name up in that list.
 */
#include "serve/http_query.h"

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

// One target text and what reading it should give: the path and parameters, or no path when the
// whole target must be refused.
struct TargetCase {
    const char* target;
    std::optional<std::string> path; // nothing: the target cannot be read
    std::vector<std::pair<std::string, std::string>> parameters;
};

// Names the case in test names and messages by its text.
void PrintTo(const TargetCase& test, std::ostream* out) {
    *out << '"' << test.target << '"';
}

class RequestTargetTest : public ::testing::TestWithParam<TargetCase> {};

// The parameters are compared as a whole vector, so their order and any empty values count as well
// as their text.
TEST_P(RequestTargetTest, SplitsAndDecodesPathAndParameters) {
    const std::optional<RequestTarget> read = ReadRequestTarget(GetParam().target);
    ASSERT_EQ(read.has_value(), GetParam().path.has_value()) << GetParam().target;
    if (read) {
        EXPECT_EQ(read->path, *GetParam().path);
        EXPECT_EQ(read->parameters, GetParam().parameters);
    }
}

// In the query, '+' reads as a space but %2B as a plus, an empty piece between "&&" adds nothing,
// and a name without '=' gets an empty value. An escape that is not two hex digits, in the query
// or in the path, refuses the whole target.
INSTANTIATE_TEST_SUITE_P(
    Targets, RequestTargetTest,
    ::testing::Values(TargetCase{"/proxies", "/proxies", {}},
                      TargetCase{"/random?count=2&protocol=socks5",
                                 "/random",
                                 {{"count", "2"}, {"protocol", "socks5"}}},
                      TargetCase{"/a%20b?q=x+y%2Bz&&flag", "/a b", {{"q", "x y+z"}, {"flag", ""}}},
                      TargetCase{"/p?k=%e4%b8%ad", "/p", {{"k", "\xe4\xb8\xad"}}},
                      TargetCase{"/p?x=%zz", std::nullopt, {}},
                      TargetCase{"/p?x=%4", std::nullopt, {}},
                      TargetCase{"/p%", std::nullopt, {}}));

// Both pairs stay in the list, and Parameter answers with the later one: "7", not "1". A name that
// is absent gives nullopt rather than an empty string.
TEST(RequestTargetTest, TheLastValueOfARepeatedParameterCounts) {
    const std::optional<RequestTarget> read = ReadRequestTarget("/r?count=1&count=7");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Parameter("count"), "7");
    EXPECT_EQ(read->Parameter("limit"), std::nullopt);
}

} // namespace
} // namespace pv::serve
