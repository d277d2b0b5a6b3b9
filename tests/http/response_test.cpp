/*
 * Tests how HttpRequest turns response bytes into text, using a loopback server for each case.
 * ResponseBodyBytes returns the raw body, ResponseBodyText returns it up to the first zero byte,
 * and ResponseBodyUtf8 converts from UTF-8, writing '?' for a character it cannot map.
 * ResponseText picks its source encoding from the charset in Content-Type, and falls back to the
 * UTF-8 conversion when the charset is absent or unknown. The standalone helpers DecodeUtf8 and
 * TextUpToZero, and a malformed status line, are checked here as well.
 */
#include "http/http_request.h"
#include "http/response_decoding.h"
#include "support/loopback_http_server.h"

#include <string>

#include <gtest/gtest.h>

namespace pv::http {
namespace {

using namespace std::string_literals;
using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::RecordedRequest;
using pv::testing_support::Reply;

// The same pair of byte strings is used across the tests: converting the first from UTF-8 is
// expected to give the second.
const std::string kBaiduUtf8 = "\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\x80\xE4\xB8\x8B";
const std::string kBaiduCp936 = "\xB0\xD9\xB6\xC8\xD2\xBB\xCF\xC2";

// One body served by the server, plus what ResponseBodyText and ResponseBodyUtf8 must each return
// for it.
struct BodyCase {
    const char* name;
    std::string body;
    std::string text; // ResponseBodyText
    std::string utf8; // ResponseBodyUtf8
    friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};

class ResponseBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(ResponseBodyTest, ReadsTheBodyBothWays) {
    const std::string body = GetParam().body;
    LoopbackHttpServer server([&](const RecordedRequest&) { return Reply::Page(body); });
    HttpRequest request;
    // Before any response, Status reads 0.
    EXPECT_EQ(request.Status(), 0) << "no response yet";
    std::string url = server.Url("/");
    request.Open(url);
    request.Send();
    EXPECT_EQ(request.Status(), 200);
    EXPECT_EQ(request.ResponseBodyBytes(), body);
    EXPECT_EQ(request.ResponseBodyText(), GetParam().text);
    EXPECT_EQ(request.ResponseBodyUtf8(), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ResponseBodyTest,
    testing::Values(
        BodyCase{"Empty", "", "", ""},
        BodyCase{"Ascii", "<html>plain</html>", "<html>plain</html>", "<html>plain</html>"},
        BodyCase{"Utf8Chinese", kBaiduUtf8, kBaiduUtf8, kBaiduCp936},
        BodyCase{"ZeroByteInTheMiddle", "before\0after"s, "before", "before"},
        BodyCase{"MissingCharacter", "a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z", "a?z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeUtf8Test, Cp936BytesDoNotDecodeToTheFeature) {
    // The converted output never contains the input bytes, which shows DecodeUtf8 changes them
    // rather than passing them through.
    EXPECT_NE(DecodeUtf8(kBaiduCp936).find(kBaiduCp936), 0u);
    EXPECT_EQ(DecodeUtf8(kBaiduCp936).find(kBaiduCp936), std::string::npos);
    EXPECT_EQ(DecodeUtf8(""), "");
    EXPECT_EQ(TextUpToZero("ab\0c"s), "ab");
}

TEST(ResponseStatusTest, AStatusLineWithoutAReadableCodeGivesStatusZero) {
    // Found by fuzzing: libcurl accepts this response and reports its code as -1.
    LoopbackHttpServer server(
        [](const RecordedRequest&) { return Reply::Raw("HTTP/2-1 302 Found\r\n\r\nbody"); });
    HttpRequest request;
    std::string url = server.Url("/");
    request.Open(url);
    request.Send();
    // No readable code gives Status 0, but the body after the blank line is still returned.
    EXPECT_EQ(request.Status(), 0);
    EXPECT_EQ(request.ResponseBodyBytes(), "body");
}

TEST(ResponseTextTest, DecodesByTheCharsetOfTheResponse) {
    // The charset value is read in any letter case, with or without quotes and with or without a
    // space after ';'. A missing or unknown charset falls back to UTF-8, and the utf-16 case
    // begins with a byte-order mark.
    for (const auto& [contentType, body, expected] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"text/html; charset=utf-8", kBaiduUtf8, kBaiduCp936},
             {"text/html; charset=GBK", kBaiduCp936, kBaiduCp936},
             {"text/html", kBaiduUtf8, kBaiduCp936},
             {"text/html; charset=\"iso-8859-1\"", "caf\xE9", "caf\xA8\xA6"},
             {"text/html; charset=big5", "\xA4\xA4", "\xD6\xD0"},
             {"text/plain;charset=Shift_JIS", "\x93\xFA", "\xC8\xD5"},
             {"text/plain; charset=utf-16", "\xFF\xFE\x2D\x4E", "\xD6\xD0"},
             {"text/html; charset=no-such-set", kBaiduUtf8, kBaiduCp936}}) {
        LoopbackHttpServer server([&](const RecordedRequest&) {
            return Reply::Page(body, "Content-Type: " + contentType + "\r\n");
        });
        HttpRequest request;
        std::string url = server.Url("/");
        request.Open(url);
        request.Send();
        EXPECT_EQ(request.ResponseText(), expected) << contentType;
        EXPECT_EQ(request.StatusText(), "OK");
    }
}

} // namespace
} // namespace pv::http
