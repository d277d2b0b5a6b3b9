// The gateway's rules as pure functions: whom an upstream's failure tells against, which
// destinations may be sent on, the answer a client reads, a request body's length.
#include "serve/gateway_requests.h"
#include "serve/http_exchange.h"
#include "serve/live_set_source.h"
#include "serve/proxy_handshakes.h"
#include "serve/upstream_outcome.h"
#include "server/http_head.h"

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

// One failure of an upstream, given as its stop and its reply code. It holds the blame expected
// when that failure ends a CONNECT tunnel and when it ends a plain request.
struct BlameCase {
    const char* name;
    UpstreamStop stop;
    int code;
    Blame forTunnel;
    Blame forPlainRequest;
};

// gtest calls this to name each case by its label, rather than printing the struct's bytes.
void PrintTo(const BlameCase& test, std::ostream* out) {
    *out << test.name;
}

class BlameTest : public ::testing::TestWithParam<BlameCase> {};

// One outcome is built from the row and judged twice: with true for the tunnel column and with
// false for the plain request. The reason text "why" has no bearing on any expected blame.
TEST_P(BlameTest, TheProxyAnswersForWhatItDidAndTheDestinationForItself) {
    // Rows whose stop carries no reply code pass 0 for it.
    const UpstreamOutcome outcome = UpstreamFailed(GetParam().stop, "why", GetParam().code);
    EXPECT_EQ(BlameFor(outcome, true), GetParam().forTunnel);
    EXPECT_EQ(BlameFor(outcome, false), GetParam().forPlainRequest);
}

// Failing to reach, hear from, secure, log in to or speak with the upstream counts against the
// proxy, and a name it cannot resolve counts against the destination. Reply codes split as
// follows. SOCKS5 1, 2 and 7 are the proxy's, and 3 to 5 are the destination's. SOCKS4 91 is the
// destination's and 92 is the proxy's. HTTP 407 is the proxy's, and 502 to 504 are the
// destination's.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BlameTest,
    ::testing::Values(
        BlameCase{"carried", UpstreamStop::kNone, 0, Blame::kNobody, Blame::kNobody},
        BlameCase{"refused", UpstreamStop::kUnreachable, 0, Blame::kProxy, Blame::kProxy},
        BlameCase{"silent", UpstreamStop::kTimedOut, 0, Blame::kProxy, Blame::kProxy},
        BlameCase{"tls", UpstreamStop::kTls, 0, Blame::kProxy, Blame::kProxy},
        BlameCase{"closed", UpstreamStop::kProtocol, 0, Blame::kProxy, Blame::kProxy},
        BlameCase{"login", UpstreamStop::kLoginRefused, 0, Blame::kProxy, Blame::kProxy},
        BlameCase{"no name", UpstreamStop::kDestinationName, 0, Blame::kDestination,
                  Blame::kDestination},
        BlameCase{"socks5 general", UpstreamStop::kSocks5Reply, 1, Blame::kProxy, Blame::kProxy},
        BlameCase{"socks5 ruleset", UpstreamStop::kSocks5Reply, 2, Blame::kProxy, Blame::kProxy},
        BlameCase{"socks5 network", UpstreamStop::kSocks5Reply, 3, Blame::kDestination,
                  Blame::kDestination},
        BlameCase{"socks5 host", UpstreamStop::kSocks5Reply, 4, Blame::kDestination,
                  Blame::kDestination},
        BlameCase{"socks5 refused", UpstreamStop::kSocks5Reply, 5, Blame::kDestination,
                  Blame::kDestination},
        BlameCase{"socks5 command", UpstreamStop::kSocks5Reply, 7, Blame::kProxy, Blame::kProxy},
        BlameCase{"socks4 failed", UpstreamStop::kSocks4Reply, 91, Blame::kDestination,
                  Blame::kDestination},
        BlameCase{"socks4 identd", UpstreamStop::kSocks4Reply, 92, Blame::kProxy, Blame::kProxy},
        BlameCase{"http 407", UpstreamStop::kHttpStatus, 407, Blame::kProxy, Blame::kProxy},
        BlameCase{"http 502", UpstreamStop::kHttpStatus, 502, Blame::kDestination,
                  Blame::kDestination},
        BlameCase{"http 503", UpstreamStop::kHttpStatus, 503, Blame::kDestination,
                  Blame::kDestination},
        BlameCase{"http 504", UpstreamStop::kHttpStatus, 504, Blame::kDestination,
                  Blame::kDestination},
        // To CONNECT, a refusal is the proxy's; to a plain request it is the site's answer.
        BlameCase{"http 403", UpstreamStop::kHttpStatus, 403, Blame::kProxy, Blame::kNobody},
        BlameCase{"http 500", UpstreamStop::kHttpStatus, 500, Blame::kProxy, Blame::kNobody}));

// A host text, whether IsDestinationHost lets it be sent on, and whether IsLocalDestination counts
// it as the machine's own.
struct HostCase {
    const char* host;
    bool destination;
    bool local;
};

// Quotes the host so that the empty and whitespace cases stay visible in test names.
void PrintTo(const HostCase& test, std::ostream* out) {
    *out << '"' << test.host << '"';
}

class DestinationHostTest : public ::testing::TestWithParam<HostCase> {};

// Every row with destination false also has local false, so a refused host is never reported as
// local.
TEST_P(DestinationHostTest, OnlyNamesAndAddressesGoOnAndTheMachinesOwnAreTold) {
    EXPECT_EQ(gateway::IsDestinationHost(GetParam().host), GetParam().destination);
    EXPECT_EQ(gateway::IsLocalDestination(GetParam().host), GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, DestinationHostTest,
    ::testing::Values(HostCase{"example.org", true, false}, HostCase{"a-b_c.example", true, false},
                      HostCase{"93.184.216.34", true, false}, HostCase{"2001:db8::1", true, false},
                      HostCase{"", false, false},
                      HostCase{"127.0.0.1:80 HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET", false, false},
                      HostCase{"a b", false, false}, HostCase{"host/path", false, false},
                      HostCase{"user@host", false, false}, HostCase{"[::1]", false, false},
                      HostCase{"localhost", true, true}, HostCase{"LocalHost.", true, true},
                      HostCase{"api.localhost", true, true}, HostCase{"127.0.0.1", true, true},
                      HostCase{"127.1.2.3", true, true}, HostCase{"2130706433", true, true},
                      HostCase{"0x7f.1", true, true}, HostCase{"0.0.0.0", true, true},
                      HostCase{"169.254.169.254", true, true}, HostCase{"::1", true, true},
                      HostCase{"::", true, true}, HostCase{"fe80::1", true, true},
                      HostCase{"::ffff:127.0.0.1", true, true},
                      HostCase{"notlocalhost", true, false}, HostCase{"10.0.0.1", true, false}));

// 253 bytes is the longest name accepted, so one byte more is refused.
TEST(DestinationHostTest, ANameOver253BytesOrWithANulIsRefused) {
    EXPECT_TRUE(gateway::IsDestinationHost(std::string(253, 'a')));
    EXPECT_FALSE(gateway::IsDestinationHost(std::string(254, 'a')));
    // An address the parser reads up to the NUL, with bytes after it (found by fuzz_socks5).
    EXPECT_FALSE(gateway::IsDestinationHost(std::string("0:40:ef::\0/x y", 14)));
    // The length argument keeps the NUL and the bytes after it inside the std::string, so the
    // check sees the whole value and not a C string cut short.
    EXPECT_FALSE(gateway::IsDestinationHost(std::string("example.org\0\r\n", 14)));
    // A CR inside host:port makes ReadAuthority read nothing at all.
    EXPECT_FALSE(gateway::ReadAuthority("bad\rname:443").has_value());
}

// An upstream answer, the hop options, and the exact text the client must get back.
struct ClientAnswerCase {
    const char* name;
    const char* answer;
    gateway::HopOptions hop;
    const char* expected;
};

void PrintTo(const ClientAnswerCase& test, std::ostream* out) {
    *out << test.name;
}

class ClientAnswerTest : public ::testing::TestWithParam<ClientAnswerCase> {};

// The upstream "h:1" and the extra header text are the same in every row. The expected texts show
// both going in right after the status line, ahead of the answer's own headers.
TEST_P(ClientAnswerTest, NamesTheUpstreamDropsTheHopsHeadersAndSaysTheConnectionsFate) {
    EXPECT_EQ(
        gateway::ClientAnswer(GetParam().answer, "h:1", "X-Proxy-Tries: 1\r\n", GetParam().hop),
        GetParam().expected);
}

// Connection names X-Secret, so that header is dropped along with the hop headers. "Connections"
// only looks like Connection and has to stay.
constexpr const char* kKeptAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nconnection: keep-alive, X-Secret\r\n"
    "Keep-Alive: timeout=5\r\nProxy-Connection: keep-alive\r\nX-Secret: 1\r\n"
    "Connections: 3\r\n\r\nhello";

// When the connection closes, "Connection: close" goes last. A kept HTTP/1.1 answer gets no
// Connection header, since keeping is the default there. A kept HTTP/1.0 client needs "Connection:
// keep-alive" said outright. Via carries the client's version.
const ClientAnswerCase kClientAnswers[] = {
    {"closed",
     kKeptAnswer,
     {.via = false},
     "HTTP/1.1 200 OK\r\nX-Proxy-Upstream: h:1\r\nX-Proxy-Tries: 1\r\nContent-Length: 5\r\n"
     "Connections: 3\r\nConnection: close\r\n\r\nhello"},
    {"kept for HTTP/1.1",
     kKeptAnswer,
     {.via = true, .keepAlive = true},
     "HTTP/1.1 200 OK\r\nX-Proxy-Upstream: h:1\r\nX-Proxy-Tries: 1\r\nContent-Length: 5\r\n"
     "Connections: 3\r\nVia: 1.1 proxy-verifier\r\n\r\nhello"},
    {"kept for HTTP/1.0",
     "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
     {.via = true, .keepAlive = true, .http10Client = true},
     "HTTP/1.0 200 OK\r\nX-Proxy-Upstream: h:1\r\nX-Proxy-Tries: 1\r\nContent-Length: 0\r\n"
     "Via: 1.0 proxy-verifier\r\nConnection: keep-alive\r\n\r\n"},
    // Lines that end in LF alone stay so; the body's bytes are never read.
    {"LF alone",
     "HTTP/1.0 404 No\nConnection: x\nx: 1\n\nConnection: body",
     {.via = false},
     "HTTP/1.0 404 No\nX-Proxy-Upstream: h:1\r\nX-Proxy-Tries: 1\r\nConnection: close\r\n\n"
     "Connection: body"},
    {"websocket",
     "HTTP/1.1 101 Switching\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
     {.via = false, .upgrade = true},
     "HTTP/1.1 101 Switching\r\nX-Proxy-Upstream: h:1\r\nX-Proxy-Tries: 1\r\n"
     "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n"},
    // A Connection header cannot take away the answer's framing.
    {"framing kept",
     "HTTP/1.1 200 OK\r\nConnection: Content-Length\r\nContent-Length: 2\r\n"
     "Upgrade: h2c\r\n\r\nok",
     {.via = false, .keepAlive = true},
     "HTTP/1.1 200 OK\r\nX-Proxy-Upstream: h:1\r\nX-Proxy-Tries: 1\r\nContent-Length: 2\r\n"
     "\r\nok"},
};

INSTANTIATE_TEST_SUITE_P(Answers, ClientAnswerTest, ::testing::ValuesIn(kClientAnswers));

// A POST to an absolute target over HTTP/1.1, where only the headers vary.
server::RequestHead RequestWith(std::vector<std::pair<std::string, std::string>> headers) {
    return server::RequestHead{
        .method = "POST", .target = "http://h/", .version = "HTTP/1.1", .headers = headers};
}

// With no header the length is 0. A repeated header with equal values, or a comma list of equal
// values, folds into one length.
TEST(BodyLengthTest, LengthsThatDisagreeOrCannotBeReadRefuseTheRequest) {
    EXPECT_EQ(BodyLength(RequestWith({})), 0u);
    EXPECT_EQ(BodyLength(RequestWith({{"Content-Length", "12"}})), 12u);
    EXPECT_EQ(BodyLength(RequestWith({{"Content-Length", "5"}, {"content-length", "5"}})), 5u);
    EXPECT_EQ(BodyLength(RequestWith({{"Content-Length", "5, 5"}})), 5u);
    // Each of these is refused: values that disagree, an empty value, a sign, trailing text, and a
    // number past what 64 bits hold.
    for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"Content-Length", "5"}, {"Content-Length", "6"}},
             {{"Content-Length", "5, 6"}},
             {{"Content-Length", ""}},
             {{"Content-Length", "+5"}},
             {{"Content-Length", "5x"}},
             {{"Content-Length", "99999999999999999999999"}}}) {
        // Streams the last header's value so that a failure names its row.
        EXPECT_FALSE(BodyLength(RequestWith(headers)).has_value()) << headers.back().second;
    }
}

// The test takes the first six characters of BasicCredentials' value to be the scheme and its
// space, and swaps them for other spellings.
TEST(BasicCredentialsTest, TheSchemeIsReadInAnyLetterCase) {
    const std::string value = handshakes::BasicCredentials("user", "pass");
    for (const std::string scheme : {"Basic ", "basic ", "BASIC "}) {
        const auto read = handshakes::ReadBasicCredentials(scheme + value.substr(6));
        ASSERT_TRUE(read.has_value()) << scheme;
        EXPECT_EQ(read->first, "user");
        EXPECT_EQ(read->second, "pass");
    }
    // A different scheme over the same encoded text is not read as Basic.
    EXPECT_FALSE(handshakes::ReadBasicCredentials("Bearer " + value.substr(6)).has_value());
}

// Exactly one of a unit is said as "a". A span that is not a whole number of the next unit up
// stays in the smaller one, so 90s gives seconds and 1500ms gives milliseconds.
TEST(DurationWordsTest, SaysTheSpanInItsLargestWholeUnit) {
    using namespace std::chrono_literals;
    EXPECT_EQ(DurationWords(60s), "a minute");
    EXPECT_EQ(DurationWords(1s), "a second");
    EXPECT_EQ(DurationWords(90s), "90 seconds");
    EXPECT_EQ(DurationWords(2h), "2 hours");
    EXPECT_EQ(DurationWords(24h), "a day");
    EXPECT_EQ(DurationWords(1500ms), "1500 milliseconds");
}

} // namespace
} // namespace pv::serve
