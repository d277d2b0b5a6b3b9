// What a site's answer says of the upstream that carried it, and the book of bans the servers
// weigh: a ban counts at once, the store is told only what changes a run.
#include "serve/ban_book.h"
#include "serve/site_answer.h"

#include <zlib.h>

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

using site_answer::BanReasonOf;
using site_answer::BanRules;
using site_answer::BodyToLookInto;
using site_answer::kMostBodyLooked;

// `text` compressed with zlib's wrapper (windowBits 15), gzip's (31) or none (-15).
std::string Compressed(const std::string& text, int windowBits) {
    // Zero-initialised so zalloc, zfree and opaque are null, which makes deflateInit2 use zlib's
    // own allocator.
    z_stream stream{};
    EXPECT_EQ(
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY),
        Z_OK);
    // One deflate call with Z_FINISH must hold the whole stream, so the buffer is the input size
    // plus 1024 bytes, room for the gzip header and trailer; if it were too small, deflate would
    // not return Z_STREAM_END and the expectation below fails.
    std::string out(text.size() + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // avail_out counts the bytes deflate left unused, so this trims the buffer to the compressed
    // stream alone.
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

std::string Answer(const std::string& headers, const std::string& body, int status = 200) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "\r\n" + body;
}

// One answer as the gateway has received it so far: headRequest marks an answer to HEAD, and ended
// marks an upstream that has closed, after which no more bytes will come.
struct BodyCase {
    const char* name;
    std::string answer;
    bool headRequest;
    bool ended;
    std::optional<std::string> expected; // nothing: more bytes are needed
};

// Lets gtest name a failing case by its name instead of dumping the whole answer.
void PrintTo(const BodyCase& test, std::ostream* out) {
    *out << test.name;
}

class BodyToLookIntoTest : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyToLookIntoTest, WaitsForTheBodysStartAndReadsItAsTheSiteMeantIt) {
    const BodyCase& test = GetParam();
    const std::optional<std::string> body =
        BodyToLookInto(test.answer, test.headRequest, test.ended);
    // Comparing presence first stops the test before it dereferences an empty optional when
    // BodyToLookInto waited but a body was expected, or the other way round.
    ASSERT_EQ(body.has_value(), test.expected.has_value());
    if (body) {
        EXPECT_EQ(*body, *test.expected);
    }
}

// Exactly 38 bytes, the Content-Length the cases declare; its first 19 bytes are the half sent in
// the "half there" cases.
const std::string kPage = "<html>please solve this captcha</html>";
// 100 bytes past the limit, sent with no length and an open upstream; the expected cut shows
// BodyToLookInto returns once it holds kMostBodyLooked bytes, without waiting for the close.
const std::string kLong(kMostBodyLooked + 100, 'x');

// In the chunked case the sizes are hex: 6 for "<html>" and 20, that is 32, for the remaining 32
// bytes, and ";x=y" is an extension to skip. HEAD and the 304 give an empty body despite
// Content-Length: 38, and bytes labelled gzip that do not inflate come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Answers, BodyToLookIntoTest,
    testing::Values(
        BodyCase{"a length, all there", Answer("Content-Length: 38\r\n", kPage), false, false,
                 kPage},
        BodyCase{"a length, half there", Answer("Content-Length: 38\r\n", kPage.substr(0, 19)),
                 false, false, std::nullopt},
        BodyCase{"a length, half there and the upstream gone",
                 Answer("Content-Length: 38\r\n", kPage.substr(0, 19)), false, true,
                 kPage.substr(0, 19)},
        BodyCase{"a long body: its first 64 KiB", Answer("", kLong), false, false,
                 kLong.substr(0, kMostBodyLooked)},
        BodyCase{"no length: until the upstream closes", Answer("", kPage), false, false,
                 std::nullopt},
        BodyCase{"no length, closed", Answer("", kPage), false, true, kPage},
        BodyCase{"chunked, whole",
                 Answer("Transfer-Encoding: chunked\r\n",
                        "6\r\n<html>\r\n20;x=y\r\nplease solve this captcha</html>\r\n0\r\n\r\n"),
                 false, false, kPage},
        BodyCase{"chunked, its last chunk to come",
                 Answer("Transfer-Encoding: chunked\r\n", "6\r\n<html>\r\n"), false, false,
                 std::nullopt},
        BodyCase{"gzip", Answer("Content-Encoding: gzip\r\n", Compressed(kPage, 31)), false, true,
                 kPage},
        BodyCase{"deflate with zlib's wrapper",
                 Answer("Content-Encoding: deflate\r\n", Compressed(kPage, 15)), false, true,
                 kPage},
        BodyCase{"deflate without one",
                 Answer("Content-Encoding: deflate\r\n", Compressed(kPage, -15)), false, true,
                 kPage},
        BodyCase{"gzip that is none: the bytes as they came",
                 Answer("Content-Encoding: gzip\r\n", kPage), false, true, kPage},
        BodyCase{"HEAD has no body", Answer("Content-Length: 38\r\n", ""), true, false, ""},
        BodyCase{"nor has a 304", Answer("Content-Length: 38\r\n", "", 304), false, false, ""},
        BodyCase{"a head not yet whole", "HTTP/1.1 200 OK\r\nContent-", false, false,
                 std::nullopt}));

// BanReasonOf gives an empty string when the answer bans nothing and a reason naming the status or
// pattern otherwise; patterns are matched with their case, so "access denied" does not match
// "Access denied".
TEST(BanReasonTest, AStatusOrAPatternBansAndSaysWhich) {
    const BanRules rules{.statuses = {403, 429}, .patterns = {"captcha", "Access denied"}};
    EXPECT_EQ(BanReasonOf(429, "", rules), "answered 429");
    EXPECT_EQ(BanReasonOf(200, kPage, rules), "its answer holds \"captcha\"");
    EXPECT_EQ(BanReasonOf(200, "access denied", rules), "") << "texts are matched as written";
    EXPECT_EQ(BanReasonOf(404, "not here", rules), "");
    EXPECT_EQ(BanReasonOf(403, "", BanRules{.statuses = {}, .patterns = {}}), "")
        << "no statuses: none bans";
}

// Book times are milliseconds; kStart is a fixed clock value that every call in these tests passes
// as now.
constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kStart = 1'800'000'000'000;

// A result that bans host for id at time at; the reason text is fixed and not checked.
pool::SiteResult Ban(std::int64_t id, const std::string& host, std::int64_t at) {
    return {.id = id, .host = host, .atMs = at, .banned = true, .reason = "answered 429"};
}

// A result that did not ban; it ends a running ban for its pair, if there is one.
pool::SiteResult Answered(std::int64_t id, const std::string& host, std::int64_t at) {
    return {.id = id, .host = host, .atMs = at, .banned = false, .reason = {}};
}

TEST(BanBookTest, ABanCountsAtOnceForItsHostAlone) {
    BanBook book(pool::BanSettings{.banForMs = 5 * kMinute, .mostMs = 60 * kMinute});
    book.Record(Ban(1, "a.example", kStart));
    EXPECT_TRUE(book.Banned(1, "a.example", kStart + 1));
    EXPECT_FALSE(book.Banned(1, "b.example", kStart + 1));
    EXPECT_FALSE(book.Banned(2, "a.example", kStart + 1));
    EXPECT_EQ(book.BannedAt("a.example", kStart + 1), std::vector<std::int64_t>{1});
    // banForMs is 5 minutes, so a ban at kStart no longer counts at exactly kStart + 5 minutes:
    // the end is exclusive.
    EXPECT_FALSE(book.Banned(1, "a.example", kStart + 5 * kMinute)) << "its time passed";
    EXPECT_TRUE(book.BannedAt("a.example", kStart + 5 * kMinute).empty());

    // A second ban for the same pair: inARow goes to 2, and the ban runs 10 minutes, twice
    // banForMs, so it ends at 6 + 10 = 16 minutes, within the 60-minute mostMs.
    book.Record(Ban(1, "a.example", kStart + 6 * kMinute));
    const std::vector<pool::SiteBan> active = book.Active({}, kStart + 6 * kMinute);
    ASSERT_EQ(active.size(), 1U);
    EXPECT_EQ(active[0].inARow, 2);
    EXPECT_EQ(active[0].untilMs, kStart + 16 * kMinute);
    // pairs counts id-host pairs and hosts counts distinct hosts; here there is one of each.
    EXPECT_EQ(book.CountActive(kStart + 6 * kMinute).pairs, 1);
    EXPECT_EQ(book.CountActive(kStart + 6 * kMinute).hosts, 1);
}

TEST(BanBookTest, TheStoreHearsOnlyWhatChangesARun) {
    // Default settings: this test checks only what is queued for the store, not how long bans
    // last.
    BanBook book(pool::BanSettings{});
    book.Record(Answered(1, "a.example", kStart)); // no run: nothing to tell
    book.Record(Ban(2, "a.example", kStart));
    book.Record(Answered(2, "a.example", kStart + 1)); // ends the run
    book.Record(Answered(2, "a.example", kStart + 2)); // nothing left to end
    // Only two results are queued, the ban of 2 and the answer that ended it; the answers at
    // kStart and kStart + 2 changed no run and were never queued.
    const std::vector<pool::SiteResult> told = book.TakeUnwritten();
    ASSERT_EQ(told.size(), 2U);
    EXPECT_TRUE(told[0].banned);
    EXPECT_FALSE(told[1].banned);
    EXPECT_FALSE(book.Banned(2, "a.example", kStart + 3));
    // TakeUnwritten drains the queue, so a second take right after gives nothing.
    EXPECT_TRUE(book.TakeUnwritten().empty());
}

TEST(BanBookTest, WhatTheStoreHasNotHeardYetStaysOnTopOfWhatItGives) {
    BanBook book(pool::BanSettings{.banForMs = 5 * kMinute, .mostMs = 60 * kMinute});
    // Another process banned 1 there; this one bans 2 and its write has not gone out.
    book.Record(Ban(2, "a.example", kStart));
    // Replace installs the store's bans, but ban 2 is still unwritten, so it goes on counting next
    // to the store's ban of 1.
    book.Replace({pool::SiteBan{.id = 1,
                                .host = "a.example",
                                .sinceMs = kStart,
                                .untilMs = kStart + 5 * kMinute,
                                .inARow = 1,
                                .reason = "reported by a client"}});
    EXPECT_TRUE(book.Banned(1, "a.example", kStart + 1));
    EXPECT_TRUE(book.Banned(2, "a.example", kStart + 1));

    // A failed write is told again with the next, before what came since.
    std::vector<pool::SiteResult> writing = book.TakeUnwritten();
    book.Record(Ban(3, "a.example", kStart + 2));
    // PutBack puts the taken results ahead of the ones recorded since, so ban 2 is sent before ban
    // 3.
    book.PutBack(std::move(writing));
    const std::vector<pool::SiteResult> next = book.TakeUnwritten();
    ASSERT_EQ(next.size(), 2U);
    EXPECT_EQ(next[0].id, 2);
    EXPECT_EQ(next[1].id, 3);

    // Once written and read back, the store's word is the book's.
    book.Replace({});
    // The take above emptied the queue, so nothing local remains on top, and Replace({}) leaves no
    // ban for 2.
    EXPECT_FALSE(book.Banned(2, "a.example", kStart + 1));
}

} // namespace
} // namespace pv::serve
