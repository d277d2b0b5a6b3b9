// Where messages end on a connection that carries many, and which headers cross the gateway:
// a mistake here mixes one client's answer into another's request.
#include "serve/gateway_requests.h"
#include "serve/http_framing.h"
#include "server/http_head.h"

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

using framing::BodyKind;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A POST to an absolute target, where the version and the headers vary; both are moved into the
// head.
server::RequestHead Request(std::string version, Headers headers) {
    return server::RequestHead{.method = "POST",
                               .target = "http://h/",
                               .version = std::move(version),
                               .headers = std::move(headers)};
}

// refusal is the status the gateway answers with, or 0 when the request is accepted. kind and
// length are only checked when the request is accepted.
struct RequestFramingCase {
    const char* name;
    const char* version;
    Headers headers;
    BodyKind kind;
    std::uint64_t length;
    int refusal;
};

void PrintTo(const RequestFramingCase& test, std::ostream* out) {
    *out << test.name;
}

class RequestFramingTest : public ::testing::TestWithParam<RequestFramingCase> {};

TEST_P(RequestFramingTest, ABodyIsFramedOneWayOrTheRequestIsRefused) {
    const framing::RequestFraming read =
        framing::FramingOfRequest(Request(GetParam().version, GetParam().headers));
    EXPECT_EQ(read.refusal, GetParam().refusal);
    // Once a request is refused, its body framing is not defined, so it is left unchecked.
    if (GetParam().refusal == 0) {
        EXPECT_EQ(read.body.kind, GetParam().kind);
        EXPECT_EQ(read.body.length, GetParam().length);
    }
}

// A length of 0 reads as no body rather than a body of length zero. Lengths past 32 bits are kept
// whole. Transfer-Encoding names are matched without regard to case, and chunked must come last.
// Chunked next to a Content-Length, or in an HTTP/1.0 request, is refused with 400 rather than one
// framing being picked.
const RequestFramingCase kRequestFramings[] = {
    {"none", "HTTP/1.1", {}, BodyKind::kNone, 0, 0},
    {"length", "HTTP/1.1", {{"Content-Length", "12"}}, BodyKind::kLength, 12, 0},
    {"length zero", "HTTP/1.1", {{"content-length", "0"}}, BodyKind::kNone, 0, 0},
    {"length repeated",
     "HTTP/1.1",
     {{"Content-Length", "5"}, {"Content-Length", "5, 5"}},
     BodyKind::kLength,
     5,
     0},
    {"past 4 GiB",
     "HTTP/1.1",
     {{"Content-Length", "5000000000"}},
     BodyKind::kLength,
     5000000000ULL,
     0},
    {"lengths disagree",
     "HTTP/1.1",
     {{"Content-Length", "5"}, {"Content-Length", "6"}},
     BodyKind::kNone,
     0,
     400},
    {"length unreadable", "HTTP/1.1", {{"Content-Length", "5x"}}, BodyKind::kNone, 0, 400},
    {"chunked", "HTTP/1.1", {{"Transfer-Encoding", "Chunked"}}, BodyKind::kChunked, 0, 0},
    {"gzip then chunked",
     "HTTP/1.1",
     {{"Transfer-Encoding", "gzip, chunked"}},
     BodyKind::kChunked,
     0,
     0},
    {"chunked then gzip",
     "HTTP/1.1",
     {{"Transfer-Encoding", "chunked, gzip"}},
     BodyKind::kNone,
     0,
     400},
    {"chunked beside a length",
     "HTTP/1.1",
     {{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}},
     BodyKind::kNone,
     0,
     400},
    {"chunked in HTTP/1.0",
     "HTTP/1.0",
     {{"Transfer-Encoding", "chunked"}},
     BodyKind::kNone,
     0,
     400},
};

INSTANTIATE_TEST_SUITE_P(Requests, RequestFramingTest, ::testing::ValuesIn(kRequestFramings));

// upstreamKeeps says whether the upstream's connection may carry another answer after this one.
struct AnswerFramingCase {
    const char* name;
    const char* method;
    const char* head;
    std::optional<BodyKind> kind; // nothing: a length that cannot be read
    std::uint64_t length;
    bool upstreamKeeps;
};

void PrintTo(const AnswerFramingCase& test, std::ostream* out) {
    *out << test.name;
}

class AnswerFramingTest : public ::testing::TestWithParam<AnswerFramingCase> {};

// Every head in the rows must parse. UpstreamKeepsAlive is asked only when a framing was read,
// because it takes that framing.
TEST_P(AnswerFramingTest, AnAnswerEndsByItsMethodStatusAndHeaders) {
    const std::optional<framing::AnswerHead> head = framing::ReadAnswerHead(GetParam().head);
    ASSERT_TRUE(head.has_value());
    const std::optional<framing::BodyFraming> read =
        framing::FramingOfAnswer(*head, GetParam().method);
    ASSERT_EQ(read.has_value(), GetParam().kind.has_value());
    if (read) {
        EXPECT_EQ(read->kind, *GetParam().kind);
        EXPECT_EQ(read->length, GetParam().length);
        EXPECT_EQ(framing::UpstreamKeepsAlive(*head, *read), GetParam().upstreamKeeps);
    }
}

// In an answer, chunked wins over a length instead of being refused. An answer with no length and
// no chunked coding, gzip alone included, runs until close and so cannot keep the connection.
// HEAD, 204, 304 and 1xx answers have no body whatever Content-Length says. An HTTP/1.0 answer
// keeps the connection only when it says keep-alive.
const AnswerFramingCase kAnswerFramings[] = {
    {"length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n", BodyKind::kLength, 7, true},
    {"chunked", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", BodyKind::kChunked,
     0, true},
    {"chunked over a length", "GET",
     "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n",
     BodyKind::kChunked, 0, true},
    {"until close", "GET", "HTTP/1.1 200 OK\r\n\r\n", BodyKind::kUntilClose, 0, false},
    {"gzip alone", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
     BodyKind::kUntilClose, 0, false},
    {"HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n", BodyKind::kNone, 0, true},
    {"204", "GET", "HTTP/1.1 204 No Content\r\n\r\n", BodyKind::kNone, 0, true},
    {"304", "GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", BodyKind::kNone, 0,
     true},
    {"103", "GET", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", BodyKind::kNone, 0, true},
    {"close said", "GET", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n",
     BodyKind::kLength, 1, false},
    {"HTTP/1.0", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n", BodyKind::kLength, 1,
     false},
    {"HTTP/1.0 kept", "GET",
     "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\n", BodyKind::kLength, 1,
     true},
    {"lengths disagree", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
     std::nullopt, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Answers, AnswerFramingTest, ::testing::ValuesIn(kAnswerFramings));

// Each of these is refused: a head without its blank line, an HTTP/2 status line, text that is not
// HTTP, a status with a letter in it, and a status below 100.
TEST(AnswerHeadTest, WhatIsNoHttpAnswerIsNotRead) {
    for (const char* text : {"HTTP/1.1 200 OK\r\n", "HTTP/2 200\r\n\r\n", "SSH-2.0\r\n\r\n",
                             "HTTP/1.1 2x0 OK\r\n\r\n", "HTTP/1.1 099 Low\r\n\r\n"}) {
        EXPECT_FALSE(framing::ReadAnswerHead(text).has_value()) << text;
    }
}

// HTTP/1.1 keeps the connection unless a close token appears in Connection or Proxy-Connection, in
// any letter case and anywhere in a list. HTTP/1.0 keeps it only when one of those headers says
// keep-alive.
TEST(ClientKeepsAliveTest, ByVersionAndConnectionTokens) {
    EXPECT_TRUE(framing::ClientKeepsAlive(Request("HTTP/1.1", {})));
    EXPECT_FALSE(framing::ClientKeepsAlive(Request("HTTP/1.1", {{"Connection", "foo, Close"}})));
    EXPECT_FALSE(framing::ClientKeepsAlive(Request("HTTP/1.1", {{"Proxy-Connection", "close"}})));
    EXPECT_FALSE(framing::ClientKeepsAlive(Request("HTTP/1.0", {})));
    EXPECT_TRUE(framing::ClientKeepsAlive(Request("HTTP/1.0", {{"Connection", "keep-alive"}})));
    EXPECT_TRUE(
        framing::ClientKeepsAlive(Request("HTTP/1.0", {{"Proxy-Connection", "Keep-Alive"}})));
}

// A chunked body, its end, and what a second message put after it.
constexpr std::string_view kChunked =
    "4;name=\"x\"\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks."
    "\r\n0\r\nExpires: never\r\n\r\n";
// The next request's head comes right behind the chunked body. The scanner must leave it for the
// next message.
constexpr std::string_view kNext = "GET / HTTP/1.1\r\n\r\n";

// Splits the stream at every point from 0 to its full size. Feed returns the bytes it took, and
// all of a prefix counts as taken until the end is reached. The sizes are hex, so E means a
// 14-byte chunk whose data itself holds CR LF pairs. The scanner must therefore count bytes and
// not hunt for line ends. It must end exactly after the trailer's blank line.
TEST(ChunkedScannerTest, FindsTheEndWhereverTheBytesAreCut) {
    const std::string stream = std::string(kChunked) + std::string(kNext);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        framing::ChunkedScanner scanner;
        std::size_t used = scanner.Feed(std::string_view(stream).substr(0, cut));
        if (!scanner.Ended()) {
            EXPECT_EQ(used, cut);
            used += scanner.Feed(std::string_view(stream).substr(cut));
        }
        EXPECT_TRUE(scanner.Ended()) << cut;
        EXPECT_EQ(used, kChunked.size()) << cut;
    }
}

// LF alone ends lines: "3\n" is 2 bytes, "abc\n" 4, "0\n" 2 and the empty trailer "\n" 1, which
// makes 9. That leaves "rest" untaken.
TEST(ChunkedScannerTest, LfAloneAndAnEmptyTrailerEndIt) {
    framing::ChunkedScanner scanner;
    EXPECT_EQ(scanner.Feed("3\nabc\n0\n\nrest"), 9U);
    EXPECT_TRUE(scanner.Ended());
}

// Each of these fails the scanner: a size that is not hex, an empty size line, more data than the
// size allows, a size too large, junk after the size, an overlong size line, an overlong trailer,
// and a CR not followed by LF. A failed scanner never reports an end.
TEST(ChunkedScannerTest, WhatIsNoChunkFailsIt) {
    const std::string longLine = "1;" + std::string(5000, 'x') + "\r\n";
    const std::string longTrailer = "0\r\nX: " + std::string(17000, 'x') + "\r\n\r\n";
    for (const std::string& bytes :
         {std::string("x\r\n"), std::string("\r\n"), std::string("3\r\nabcd\r\n"),
          std::string("1000000000000000\r\n"), std::string("3x\r\n"), longLine, longTrailer,
          std::string("3\rabc")}) {
        framing::ChunkedScanner scanner;
        scanner.Feed(bytes);
        EXPECT_TRUE(scanner.Failed()) << bytes.substr(0, 40);
        EXPECT_FALSE(scanner.Ended());
    }
}

// Take returns only the bytes that belong to the body. With 5 expected and 3 taken, "deGET" yields
// 2, leaving "GET" for the next message. A body that runs until close takes everything and never
// ends by itself.
TEST(BodyTrackerTest, ALengthTakesItsBytesAndNoMore) {
    framing::BodyTracker tracker({.kind = BodyKind::kLength, .length = 5});
    EXPECT_EQ(tracker.Take("abc"), 3U);
    EXPECT_FALSE(tracker.Ended());
    EXPECT_EQ(tracker.Take("deGET"), 2U);
    EXPECT_TRUE(tracker.Ended());
    framing::BodyTracker untilClose({.kind = BodyKind::kUntilClose});
    EXPECT_EQ(untilClose.Take("anything"), 8U);
    EXPECT_FALSE(untilClose.Ended());
}

// Connection and the X-Hop it names, Keep-Alive, Proxy-Connection, Proxy-Authorization, TE,
// Trailer and Upgrade all stay behind. Expect stays behind only with dropExpect set. The other
// headers keep their order, then Via is added, and the extra text comes last. The request line
// uses the origin form "/p" passed in.
TEST(ForwardedHeadTest, TheHopsOwnHeadersStayBehindAndViaIsAdded) {
    const server::RequestHead request{.method = "POST",
                                      .target = "http://h:8080/p",
                                      .version = "HTTP/1.1",
                                      .headers = {{"Host", "h:8080"},
                                                  {"Connection", "keep-alive, X-Hop"},
                                                  {"X-Hop", "1"},
                                                  {"Keep-Alive", "300"},
                                                  {"Proxy-Connection", "keep-alive"},
                                                  {"Proxy-Authorization", "Basic dTpw"},
                                                  {"TE", "trailers"},
                                                  {"Trailer", "Expires"},
                                                  {"Upgrade", "h2c"},
                                                  {"Expect", "100-continue"},
                                                  {"Content-Length", "3"},
                                                  {"Cookie", "a=1"}}};
    const gateway::Destination destination{.host = "h", .port = 8080, .originForm = "/p"};
    EXPECT_EQ(gateway::ForwardedHead(request, "/p", destination, "X-Extra: 1\r\n",
                                     {.via = true, .dropExpect = true}),
              "POST /p HTTP/1.1\r\nHost: h:8080\r\nContent-Length: 3\r\nCookie: a=1\r\n"
              "Via: 1.1 proxy-verifier\r\nX-Extra: 1\r\n\r\n");
    // With only via set to false, Expect goes on, no Via is added, and the empty extra text adds
    // nothing.
    EXPECT_EQ(gateway::ForwardedHead(request, "/p", destination, {}, {.via = false}),
              "POST /p HTTP/1.1\r\nHost: h:8080\r\nExpect: 100-continue\r\nContent-Length: 3\r\n"
              "Cookie: a=1\r\n\r\n");
}

// The client's own Connection header is dropped either way. The upstream is asked to keep the
// connection only when keepUpstream is set, since HTTP/1.0 closes unless told otherwise.
TEST(ForwardedHeadTest, AnHttp10RequestAsksAKeptUpstreamToKeepItsConnection) {
    const server::RequestHead request{.method = "GET",
                                      .target = "http://h/",
                                      .version = "HTTP/1.0",
                                      .headers = {{"Connection", "keep-alive"}}};
    const gateway::Destination destination{.host = "h", .port = 80, .originForm = "/"};
    EXPECT_EQ(
        gateway::ForwardedHead(request, "/", destination, {}, {.via = false, .keepUpstream = true}),
        "GET / HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(gateway::ForwardedHead(request, "/", destination, {}, {.via = false}),
              "GET / HTTP/1.0\r\nHost: h\r\n\r\n");
}

// With upgrade set, Upgrade and Sec-WebSocket-Key stay where they were. Host is added after them
// because the request had none, and "Connection: Upgrade" comes last.
TEST(ForwardedHeadTest, AWebSocketUpgradeGoesOn) {
    const server::RequestHead request{.method = "GET",
                                      .target = "http://h/ws",
                                      .version = "HTTP/1.1",
                                      .headers = {{"Upgrade", "websocket"},
                                                  {"Connection", "Upgrade"},
                                                  {"Sec-WebSocket-Key", "k"}}};
    ASSERT_TRUE(gateway::AsksWebSocket(request));
    const gateway::Destination destination{.host = "h", .port = 80, .originForm = "/ws"};
    EXPECT_EQ(
        gateway::ForwardedHead(request, "/ws", destination, {}, {.via = false, .upgrade = true}),
        "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\nHost: h\r\n"
        "Connection: Upgrade\r\n\r\n");
    // An Upgrade header without "Connection: Upgrade" is not a WebSocket request.
    EXPECT_FALSE(
        gateway::AsksWebSocket(server::RequestHead{.method = "GET",
                                                   .target = "/",
                                                   .version = "HTTP/1.1",
                                                   .headers = {{"Upgrade", "websocket"}}}));
}

} // namespace
} // namespace pv::serve
