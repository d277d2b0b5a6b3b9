// Request heads as every server reads them: complete, incomplete, malformed or too large.
#include "server/http_head.h"

#include <string>

#include <gtest/gtest.h>

namespace pv::server {
namespace {

// One head and the status ReadRequestHead must give it; the name also names the generated test.
struct HeadCase {
    const char* name;
    std::string bytes;
    HeadStatus status;
};

class RequestHeadTest : public ::testing::TestWithParam<HeadCase> {};

// Only the status is checked, not the fields read from the head.
TEST_P(RequestHeadTest, ReadsOrRefusesTheHead) {
    EXPECT_EQ(ReadRequestHead(GetParam().bytes).status, GetParam().status);
}

// Lines may end in bare LF, but a version other than 1.0 or 1.1, a folded line or a CR inside a
// value is refused. In the last case 16 + 3 + (kMaxHeadBytes - 21) + 2 bytes reach the limit, and
// the final CR LF ends the head 2 bytes past it, so the head counts as too large rather than
// complete.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestHeadTest,
    ::testing::Values(
        HeadCase{"Crlf", "GET /?t=1 HTTP/1.1\r\nHost: a\r\n\r\n", HeadStatus::kComplete},
        HeadCase{"BareLf", "HEAD / HTTP/1.0\nHost: a\n\n", HeadStatus::kComplete},
        HeadCase{"NoHeaders", "GET / HTTP/1.1\r\n\r\n", HeadStatus::kComplete},
        HeadCase{"NotEnded", "GET / HTTP/1.1\r\nHost: a\r\n", HeadStatus::kIncomplete},
        HeadCase{"Empty", "", HeadStatus::kIncomplete},
        HeadCase{"HttpTwo", "GET / HTTP/2.0\r\n\r\n", HeadStatus::kMalformed},
        HeadCase{"NoVersion", "GET /\r\n\r\n", HeadStatus::kMalformed},
        HeadCase{"SpaceInTarget", "GET /a b HTTP/1.1\r\n\r\n", HeadStatus::kMalformed},
        HeadCase{"FoldedHeader", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HeadStatus::kMalformed},
        HeadCase{"NoColon", "GET / HTTP/1.1\r\nJunk\r\n\r\n", HeadStatus::kMalformed},
        HeadCase{"CrInValue", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", HeadStatus::kMalformed},
        HeadCase{"LeadingBlankLine", "\r\n\r\n", HeadStatus::kMalformed},
        HeadCase{"OverTheSizeLimit", "GET / HTTP/1.1\r\nA: " + std::string(kMaxHeadBytes, 'x'),
                 HeadStatus::kTooLarge},
        HeadCase{"LimitEndsMidBlankLine",
                 "GET / HTTP/1.1\r\nA: " + std::string(kMaxHeadBytes - 21, 'x') + "\r\n\r\n",
                 HeadStatus::kTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// kMaxHeaderCount headers are accepted; one more makes the head too large even though its size is
// small.
TEST(RequestHeadTest, CountsHeadersUpToTheLimit) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < kMaxHeaderCount; ++i) {
        head += "A: b\r\n";
    }
    EXPECT_EQ(ReadRequestHead(head + "\r\n").status, HeadStatus::kComplete);
    EXPECT_EQ(ReadRequestHead(head + "A: b\r\n\r\n").status, HeadStatus::kTooLarge);
}

TEST(RequestHeadTest, FindsAHeadEndSplitBetweenReads) {
    const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\nrest";
    // However the bytes arrive, searching on from where the last search stopped finds the
    // same end.
    for (std::size_t cut = 1; cut < head.size(); ++cut) {
        const std::size_t first = FindHeadEnd(std::string_view(head).substr(0, cut));
        // The second search starts at cut, which can fall inside the CR LF CR LF, so FindHeadEnd
        // must look back into bytes it has already seen. Either way the end is the index just past
        // the blank line, where "rest" begins.
        const std::size_t end = first != std::string::npos ? first : FindHeadEnd(head, cut);
        EXPECT_EQ(end, head.size() - 4) << "cut at " << cut;
    }
}

} // namespace
} // namespace pv::server
