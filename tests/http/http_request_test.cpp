/*
 * Tests HttpRequest against a loopback HTTP server, either through the shared fixture, whose
 * server answers "hello" to every request and records what arrived, or with servers and components
 * of their own. The wire tests check which managed headers are sent, their order, how caller
 * headers replace them, and that a second Send on one Open is refused. Other tests cover
 * credentials, how Open rewrites URLs in place, behaviour with no component, sharing and resetting
 * components, the thread-local LastError, and reading and writing options. Each test builds its
 * own HttpRequest, so no request state carries over between them.
 */
#include "http/http_request.h"
#include "http/last_error.h"
#include "support/loopback_http_server.h"

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pv::http {
namespace {

using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::RecordedRequest;
using pv::testing_support::Reply;
using Strings = std::vector<std::string>;

// A page for every request; each test reads what arrived.
class HttpRequestWireTest : public testing::Test {
protected:
    // The names of the headers that reached the server, in order, without Host.
    Strings HeaderNames(const RecordedRequest& request) {
        Strings names;
        for (const auto& [name, value] : request.headers) {
            if (name != "Host") {
                names.push_back(name);
            }
        }
        return names;
    }
    // EXPECT_FALSE only records a failure and does not stop the test, so an empty default
    // RecordedRequest is returned instead of calling back() on an empty vector; the assertions
    // that follow then fail on empty values rather than crashing.
    RecordedRequest LastRequest() {
        const auto requests = server_.Requests();
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? RecordedRequest{} : requests.back();
    }

    // Every path gets the same page, so the tests judge only the recorded request, plus "hello"
    // where a body is read back.
    LoopbackHttpServer server_{[](const RecordedRequest&) { return Reply::Page("hello"); }};
};

// User-Agent is set explicitly after Open here, and it arrives first, ahead of the headers Send
// adds itself; compare the order in the POST test, where it comes after Referer.
TEST_F(HttpRequestWireTest, TheCheckSequenceSendsEachManagedHeaderOnce) {
    HttpRequest request;
    std::string url = server_.Url("/page");
    request.Open(url);
    request.SetUserAgent();
    request.Send();
    EXPECT_EQ(request.Status(), 200);
    const RecordedRequest sent = LastRequest();
    EXPECT_EQ(sent.requestLine, "GET /page HTTP/1.1");
    EXPECT_EQ(HeaderNames(sent), (Strings{"User-Agent", "Accept", "Accept-Language", "Referer"}));
    EXPECT_EQ(sent.Values("User-Agent"), Strings{std::string(HttpRequest::kDefaultUserAgent)});
    EXPECT_EQ(sent.Values("Accept"), Strings{std::string(HttpRequest::kDefaultAccept)});
    EXPECT_EQ(sent.Values("Accept-Language"), Strings{"zh-CN"});
    // Referer carries the URL given to Open, including the server's port and "/page".
    EXPECT_EQ(sent.Values("Referer"), Strings{url});
    // A GET with no body gets no Content-Type.
    EXPECT_TRUE(sent.Values("Content-Type").empty());
}

// The method is matched regardless of case: "post" still gets a form Content-Type, and it is
// placed after the managed headers, just before Content-Length.
TEST_F(HttpRequestWireTest, PostInLowerCaseAddsContentTypeLast) {
    HttpRequest request;
    std::string url = server_.Url("/form");
    request.Open(url, "post");
    request.Send("a=1");
    const RecordedRequest sent = LastRequest();
    EXPECT_EQ(HeaderNames(sent), (Strings{"Accept", "Accept-Language", "Referer", "User-Agent",
                                          "Content-Type", "Content-Length"}));
    EXPECT_EQ(sent.Values("Content-Type"), Strings{"application/x-www-form-urlencoded"});
    EXPECT_EQ(sent.body, "a=1");
}

// Turning automatic headers off before Open stops every managed header.
TEST_F(HttpRequestWireTest, WithoutAutomaticHeadersNoManagedHeaderIsSent) {
    HttpRequest request;
    request.SetAutoHeaders(false);
    std::string url = server_.Url("/");
    request.Open(url, "POST");
    request.Send();
    const RecordedRequest sent = LastRequest();
    for (const char* name : {"Accept-Language", "Referer", "User-Agent", "Content-Type"}) {
        EXPECT_TRUE(sent.Values(name).empty()) << name;
    }
    // An Accept header may still reach the server from the lower layer, so the check is only that
    // it is not the managed default.
    EXPECT_NE(sent.Values("Accept"), Strings{std::string(HttpRequest::kDefaultAccept)});
}

// A user agent stored before Open survives Open and is used by the Send that follows.
TEST_F(HttpRequestWireTest, AUserAgentStoredBeforeOpenIsSentByTheNextSend) {
    HttpRequest request;
    request.SetUserAgent("TestAgent/1.0");
    std::string url = server_.Url("/");
    request.Open(url);
    request.Send();
    EXPECT_EQ(LastRequest().Values("User-Agent"), Strings{"TestAgent/1.0"});
}

// Caller headers are matched to managed ones by name regardless of case. Only a non-empty value
// takes a header over, and a call with an empty name changes nothing.
TEST_F(HttpRequestWireTest, HeadersSetByTheCallerReplaceTheManagedOnes) {
    HttpRequest request;
    std::string url = server_.Url("/");
    request.Open(url);
    request.SetRequestHeader("ACCEPT-LANGUAGE", "en"); // counts as handed over
    request.SetRequestHeader("Referer", "");           // empty: not counted
    request.SetRequestHeader("", "ignored");           // no name: nothing at all
    // With no argument, SetAccept writes the stored default, and the assertion below shows the
    // default arrives exactly once.
    request.SetAccept();                               // the stored value, now
    request.SetRequestHeaderZero("X-Zero");
    // One client address fans out into four headers, each carrying the same value.
    request.SetClientAddress("10.1.2.3");
    request.Send();
    const RecordedRequest sent = LastRequest();
    EXPECT_EQ(sent.Values("Accept-Language"), Strings{"en"});
    // The empty Referer set above did not count, so the managed Referer, which is the opened URL,
    // is still sent.
    EXPECT_EQ(sent.Values("Referer"), Strings{url});
    EXPECT_EQ(sent.Values("Accept"), Strings{std::string(HttpRequest::kDefaultAccept)});
    EXPECT_EQ(sent.Values("X-Zero"), Strings{"0"});
    for (const char* name : {"X-Forwarded-For", "CLIENT_IP", "VIA", "REMOTE_ADDR"}) {
        EXPECT_EQ(sent.Values(name), Strings{"10.1.2.3"}) << name;
    }
}

// The component itself refuses the second Send, so only one request reaches the server and
// LastError records the refusal.
TEST_F(HttpRequestWireTest, ASecondSendOnOneOpenSendsNoManagedHeaderAgain) {
    HttpRequest request;
    std::string url = server_.Url("/");
    request.Open(url, "GET");
    request.Send();
    request.Send(); // refused by the component: the request was sent already
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_FALSE(LastError().empty());
}

TEST_F(HttpRequestWireTest, SendBytesSendsTheBytesAsTheyAre) {
    HttpRequest request;
    std::string url = server_.Url("/upload");
    request.Open(url, "POST");
    // The bytes include a zero and a carriage return, to show that nothing stops at the zero or
    // changes line endings.
    request.SendBytes(ByteArray{0x00, 0xFF, 'a', '\r'});
    const RecordedRequest sent = LastRequest();
    // The literal is split after \xFF because a hex escape would otherwise take in the following
    // 'a'. The explicit length of 4 keeps the leading zero byte, which would otherwise end the
    // string.
    EXPECT_EQ(sent.body, std::string("\0\xFF"
                                     "a\r",
                                     4));
    // A body sent as bytes on a POST gets the default Content-Type.
    EXPECT_EQ(sent.Values("Content-Type"), Strings{std::string(HttpRequest::kDefaultContentType)});
    // The stream reads the fixture's "hello" page; operator>> stops at whitespace, and the page
    // has none.
    const std::unique_ptr<std::istream> stream = request.ResponseStream();
    ASSERT_NE(stream, nullptr);
    std::string streamed;
    *stream >> streamed;
    EXPECT_EQ(streamed, "hello");
}

TEST(HttpRequestCredentialsTest, ServerAndProxyCredentialsAnswerTheirChallenges) {
    // The same loopback server plays the server and, for the second request, the proxy.
    LoopbackHttpServer server([](const RecordedRequest& request) {
        const bool viaProxy = request.requestLine.find(" http://") != std::string::npos;
        const char* answer = viaProxy ? "Proxy-Authorization" : "Authorization";
        // A request without the matching credentials header is challenged with 401 or 407; a retry
        // that carries the header gets the 200 page.
        if (request.Values(answer).empty()) {
            return viaProxy ? Reply::Page("", "Proxy-Authenticate: Basic realm=\"p\"\r\n", 407,
                                          "Proxy Authentication Required")
                            : Reply::Page("", "WWW-Authenticate: Basic realm=\"s\"\r\n", 401,
                                          "Unauthorized");
        }
        return Reply::Page("welcome");
    });
    HttpRequest direct;
    direct.SetCredentials("u", "p", kCredentialsForServer);
    std::string url = server.Url("/private");
    direct.Open(url);
    direct.Send();
    // A 200 status shows the component answered the challenge by itself within one Send, and
    // back() is that retried request.
    EXPECT_EQ(direct.Status(), 200);
    // The expected value is the Basic header produced for the credentials "u" and "p".
    EXPECT_EQ(server.Requests().back().Values("Authorization"), Strings{"Basic dTpw"});

    HttpRequest proxied;
    // The proxy is this same loopback server, so the proxied request to the example.test URL is
    // recorded here too.
    proxied.SetProxy("127.0.0.1:" + std::to_string(server.Port()));
    proxied.SetCredentials("u", "p", kCredentialsForProxy);
    url = "http://example.test/";
    proxied.Open(url);
    proxied.Send();
    EXPECT_EQ(proxied.Status(), 200);
    EXPECT_EQ(server.Requests().back().Values("Proxy-Authorization"), Strings{"Basic dTpw"});
}

// One Open case: url is what is passed in, and opened is what the same string must hold after
// Open, because Open rewrites its argument in place.
struct OpenCase {
    const char* name;
    std::string url;
    std::string opened;
    friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class OpenPrefixTest : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenPrefixTest, PutsHttpBeforeAUrlWithoutIt) {
    HttpRequest request;
    std::string url = GetParam().url;
    request.Open(url);
    EXPECT_EQ(url, GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenPrefixTest,
    testing::Values(OpenCase{"BareHost", "www.example.com/a", "http://www.example.com/a"},
                    OpenCase{"UpperCaseScheme", "HTTP://www.example.com/",
                             "HTTP://www.example.com/"},
                    OpenCase{"Https", "https://www.example.com/", "https://www.example.com/"},
                    OpenCase{"HostBeginningWithHttp", "httpbin.example/get", "httpbin.example/get"},
                    OpenCase{"LeadingBlanks", "  www.example.com", "http://  www.example.com"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpRequestWireTest, APrefixedUrlIsFetchedAndSentAsReferer) {
    HttpRequest request;
    std::string url = "127.0.0.1:" + std::to_string(server_.Port()) + "/p";
    request.Open(url);
    request.Send();
    EXPECT_EQ(request.Status(), 200);
    EXPECT_EQ(LastRequest().Values("Referer"), Strings{"http://" + url.substr(7)});
    EXPECT_EQ(url.substr(0, 7), "http://");
}

TEST(HttpRequestTest, WithoutAComponentEveryCallFailsQuietly) {
    // The factory returns null both here and in the later CreateComponent call, so that call fails
    // as well.
    HttpRequest request([]() -> std::shared_ptr<RequestComponent> { return nullptr; });
    EXPECT_TRUE(request.IsComponentEmpty());
    std::string url = "http://127.0.0.1:1/";
    // The calls below must not crash: waits report false, Status reads 0, body text reads empty,
    // and LastError describes the failure.
    request.Open(url, "GET", true);
    request.Send();
    EXPECT_FALSE(request.WaitForResponse(1));
    EXPECT_FALSE(LastError().empty());
    request.Abort();
    EXPECT_EQ(request.Status(), 0);
    EXPECT_EQ(request.ResponseBodyText(), "");
    EXPECT_FALSE(request.CreateComponent());
}

TEST(HttpRequestTest, ComponentsCanBeSharedReplacedAndReset) {
    HttpRequest first;
    HttpRequest second;
    ASSERT_FALSE(first.IsComponentEmpty());
    // Both requests then hold the same component object, compared by pointer.
    second.SetComponent(first.GetComponent());
    EXPECT_EQ(second.GetComponent(), first.GetComponent());
    second.SetComponent(nullptr);
    EXPECT_TRUE(second.IsComponentEmpty());

    first.SetAutoHeaders(false);
    const auto before = first.GetComponent();
    // Reset replaces the component with a newly created one but keeps settings such as
    // AutoHeaders.
    first.Reset();
    EXPECT_FALSE(first.IsComponentEmpty());
    EXPECT_NE(first.GetComponent(), before);
    EXPECT_FALSE(first.AutoHeaders()) << "Reset keeps the header settings";
}

TEST(HttpRequestTest, LastErrorBelongsToTheThreadAndClearsOnSuccess) {
    HttpRequest request;
    // A policy of 9 is rejected and sets LastError, while 2 is accepted and clears it.
    request.SetAutoLogonPolicy(9);
    EXPECT_FALSE(LastError().empty());
    std::string otherThreadError = "unset";
    // A new thread sees an empty LastError, which shows the value is kept per thread.
    std::thread([&] { otherThreadError = LastError(); }).join();
    EXPECT_EQ(otherThreadError, "");
    request.SetAutoLogonPolicy(2);
    EXPECT_EQ(LastError(), "");
}

TEST(HttpRequestTest, OptionWithoutAValueOnlyReads) {
    HttpRequest request;
    // Option with only an id reads the value; with a value it writes, then returns what is now
    // stored.
    EXPECT_EQ(request.Option(kOptionFollowRedirects), OptionValue{std::int32_t{1}});
    EXPECT_EQ(request.Option(kOptionFollowRedirects, std::int32_t{0}),
              OptionValue{std::int32_t{0}});
    EXPECT_EQ(request.Option(kOptionFollowRedirects), OptionValue{std::int32_t{0}});
    EXPECT_EQ(request.Option(kOptionBodyCap), OptionValue{std::int32_t{8 * 1024 * 1024}});
    // An unknown id returns an empty OptionValue and sets LastError.
    EXPECT_EQ(request.Option(9999), OptionValue{});
    EXPECT_FALSE(LastError().empty());
}

TEST(HttpRequestTest, OptionReadsTheValueBackAfterAFailedWrite) {
    HttpRequest request;
    // The URL is read only, and the redirect flag takes no text: both writes fail quietly.
    EXPECT_EQ(request.Option(kOptionFollowRedirects, std::string("no")),
              OptionValue{std::int32_t{1}});
    EXPECT_FALSE(LastError().empty()) << "the failed write stays the call's failure";
    // A negative cap is rejected, and the call returns the 8 MiB default still in force.
    EXPECT_EQ(request.Option(kOptionBodyCap, std::int32_t{-5}),
              OptionValue{std::int32_t{8 * 1024 * 1024}});
}

TEST(HttpRequestTest, TheBodyCapGoesUpTo32MiBAndWhetherItCutIsReadOnly) {
    HttpRequest request;
    // 40 MiB is above the limit and comes back as 32 MiB, so a larger cap is clamped rather than
    // refused.
    EXPECT_EQ(request.Option(kOptionBodyCap, std::int32_t{40 * 1024 * 1024}),
              OptionValue{std::int32_t{32 * 1024 * 1024}});
    EXPECT_EQ(request.Option(kOptionBodyCut), OptionValue{std::int32_t{0}});
    // The cut flag is read only, so writing it only sets LastError.
    request.Option(kOptionBodyCut, std::int32_t{1});
    EXPECT_FALSE(LastError().empty());
    EXPECT_EQ(request.Option(kOptionCompressedBody), OptionValue{std::int32_t{0}});
}

// A page on 127.0.0.1 has only an IPv4 address: asked for IPv6 only, the request finds none.
TEST_F(HttpRequestWireTest, TheIpVersionOptionLimitsTheAddressesTried) {
    for (const auto& [version, status] :
         std::vector<std::pair<std::int32_t, int>>{{0, 200}, {4, 200}, {6, 0}}) {
        HttpRequest request;
        EXPECT_EQ(request.Option(kOptionIpVersion, version), OptionValue{version});
        std::string url = server_.Url("/");
        request.Open(url);
        request.Send();
        EXPECT_EQ(request.Status(), status) << "IPv" << version;
    }
    HttpRequest request;
    // 5 is not a known version, so the write fails and the option stays at 0.
    EXPECT_EQ(request.Option(kOptionIpVersion, std::int32_t{5}), OptionValue{std::int32_t{0}});
    EXPECT_FALSE(LastError().empty());
}

TEST_F(HttpRequestWireTest, AbortAfterACompleteResponseLeavesNothingToRead) {
    HttpRequest request;
    std::string url = server_.Url("/");
    request.Open(url);
    request.Send();
    ASSERT_EQ(request.Status(), 200);
    // Abort after a complete response discards it: status, text, body and headers all read empty,
    // and LastError is set.
    request.Abort();
    EXPECT_EQ(request.Status(), 0);
    EXPECT_EQ(request.StatusText(), "");
    EXPECT_EQ(request.ResponseBodyBytes(), "");
    EXPECT_EQ(request.GetAllResponseHeaders(), "");
    EXPECT_FALSE(LastError().empty());
}

} // namespace
} // namespace pv::http
