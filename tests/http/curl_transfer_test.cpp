/*
 * Drives HttpRequest end to end against loopback servers, tinyproxy and an openssl s_server. It
 * covers proxying and CONNECT with certificate checks, how soon refusals, stalls and aborts end a
 * wait, the body cap, redirects and cookies, the environment's proxy variables having no say, URL
 * escaping, HTTP/1.1 only, and a thousand parallel requests that must leave no descriptor open.
 * StartGet's requests are polled through WaitForResponse in one-second steps; the others read
 * their answer once Send returns. LastError supplies the failure text for checks and assertion
 * messages.
 */
#include "http/http_request.h"
#include "http/last_error.h"
#include "support/loopback_http_server.h"
#include "support/proxy_servers.h"
#include "support/scoped_environment.h"
#include "support/wait_until.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pv::http {
namespace {

using namespace std::chrono_literals;
using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::RecordedRequest;
using pv::testing_support::RefusingLoopbackPort;
using pv::testing_support::Reply;
using pv::testing_support::ScopedEnvironment;
using pv::testing_support::Tinyproxy;
using pv::testing_support::TlsFileServer;
using pv::testing_support::WaitUntil;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the wall clock cannot skew the time bounds.
std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Opens an asynchronous GET of `url` and sends it, as a check does.
void StartGet(HttpRequest& request, std::string url) {
    // The true third argument is what lets callers poll WaitForResponse instead of having Send
    // return the answer.
    request.Open(url, "GET", true);
    request.SetUserAgent();
    request.Send();
}

TEST(CurlTransferTest, AGetThroughTinyproxyReachesTheTarget) {
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.Started()) << "tinyproxy did not start";
    LoopbackHttpServer target([](const RecordedRequest&) { return Reply::Page("<p>ok</p>"); });
    HttpRequest request;
    request.SetProxy(proxy.Address());
    request.SetTimeouts(5000, 5000, 5000, 5000);
    StartGet(request, target.Url("/through"));
    bool complete = false;
    // Up to ten one-second waits leave tinyproxy time to connect onward.
    for (int wait = 0; wait < 10 && !complete; ++wait) {
        complete = request.WaitForResponse(1);
    }
    ASSERT_TRUE(complete) << LastError();
    EXPECT_EQ(request.Status(), 200);
    EXPECT_EQ(request.ResponseBodyText(), "<p>ok</p>");
    const auto requests = target.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The proxy made the connection and says so.
    ASSERT_EQ(requests[0].Values("Via").size(), 1u);
    EXPECT_NE(requests[0].Values("Via")[0].find("tinyproxy"), std::string::npos);
}

TEST(CurlTransferTest, HttpsGoesThroughTheProxyByConnectWithCertificatesChecked) {
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.Started()) << "tinyproxy did not start";
    TlsFileServer target("secret page");
    ASSERT_TRUE(target.Started()) << "openssl s_server did not start";
    const std::string url = "https://127.0.0.1:" + std::to_string(target.Port()) + "/page.html";

    HttpRequest trusting;
    trusting.SetProxy(proxy.Address());
    // Points verification at the test server's authority; the untrusting request below lacks it
    // and must fail.
    trusting.Option(kOptionCaFile, target.CaFile());
    std::string opened = url;
    trusting.Open(opened);
    trusting.Send();
    EXPECT_EQ(trusting.Status(), 200) << LastError();
    EXPECT_EQ(trusting.ResponseBodyText(), "secret page");

    // The test's authority is in no system store: the certificate is refused.
    HttpRequest untrusting;
    untrusting.SetProxy(proxy.Address());
    opened = url;
    untrusting.Open(opened);
    untrusting.Send();
    // Status 0 means no response at all, not an HTTP error.
    EXPECT_EQ(untrusting.Status(), 0);
    EXPECT_FALSE(LastError().empty());
}

TEST(CurlTransferTest, AProxyPortWhereNothingListensFailsAtOnce) {
    HttpRequest request;
    const RefusingLoopbackPort refusing;
    request.SetProxy("127.0.0.1:" + std::to_string(refusing.Port()));
    // The refused connect must fail well within the first one-second wait, under 900 ms, whatever
    // the longer limits allow.
    request.SetTimeouts(5000, 5000, 15000, 15000);
    const auto start = Clock::now();
    StartGet(request, "http://127.0.0.1:9/");
    EXPECT_FALSE(request.WaitForResponse(1));
    EXPECT_LT(Since(start), 900ms) << "a refused connection must not wait out the second";
    EXPECT_FALSE(LastError().empty());
    EXPECT_EQ(request.ResponseBodyText(), "");
}

TEST(CurlTransferTest, WaitingOnAServerThatNeverAnswersTakesASecondEachAndAbortEndsIt) {
    LoopbackHttpServer silent([](const RecordedRequest&) { return Reply::Stall(); });
    HttpRequest request;
    request.SetTimeouts(5000, 5000, 15000, 15000);
    StartGet(request, silent.Url("/"));
    // On a silent server each WaitForResponse(1) lasts close to one full second (990 to 1500 ms),
    // since none of the limits runs out in two seconds.
    for (int wait = 0; wait < 2; ++wait) {
        const auto start = Clock::now();
        EXPECT_FALSE(request.WaitForResponse(1));
        EXPECT_GE(Since(start), 990ms);
        EXPECT_LT(Since(start), 1500ms);
    }
    // One open connection proves the request reached the server before the abort.
    ASSERT_EQ(silent.OpenConnections(), 1);
    const auto start = Clock::now();
    // After Abort the wait returns within 200 ms, and the server must see the connection closed
    // within 2 s.
    request.Abort();
    EXPECT_FALSE(request.WaitForResponse(1));
    EXPECT_LT(Since(start), 200ms);
    EXPECT_TRUE(WaitUntil([&] { return silent.OpenConnections() == 0; }, 2s))
        << "Abort left the connection open";
}

TEST(CurlTransferTest, TheReceiveTimeOutEndsAStalledResponse) {
    LoopbackHttpServer stalling([](const RecordedRequest&) {
        return Reply::Stall("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart of it");
    });
    HttpRequest request;
    // With the last two limits at 700 ms the stalled body must fail after about that long; the 650
    // ms to 2 s bounds allow for scheduling.
    request.SetTimeouts(500, 500, 700, 700);
    const auto start = Clock::now();
    StartGet(request, stalling.Url("/"));
    bool complete = false;
    while (!complete && Since(start) < 5s) {
        complete = request.WaitForResponse(1);
        // Stops as soon as failure text appears, so the elapsed time measures when the failure was
        // reported.
        if (!complete && !LastError().empty()) {
            break; // the request failed
        }
    }
    EXPECT_FALSE(complete);
    EXPECT_GE(Since(start), 650ms);
    EXPECT_LT(Since(start), 2s);
    EXPECT_NE(LastError().find("time-out"), std::string::npos) << LastError();
}

TEST(CurlTransferTest, ASlowTrickleIsNoStall) {
    LoopbackHttpServer trickling([](const RecordedRequest&) {
        return Reply::Trickle("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow", 40);
    });
    HttpRequest request;
    // Limits of 300 ms still let the trickled response complete, because bytes keep arriving.
    request.SetTimeouts(500, 500, 300, 300);
    std::string url = trickling.Url("/");
    request.Open(url);
    request.Send();
    EXPECT_EQ(request.Status(), 200) << LastError();
    EXPECT_EQ(request.ResponseBodyText(), "slow");
}

TEST(CurlTransferTest, TheBodyIsCutAtItsCap) {
    // A 9 MiB body against the default cap: exactly 8 MiB is kept and the status is still 200.
    const std::string big(9 * 1024 * 1024, 'x');
    LoopbackHttpServer server([&](const RecordedRequest&) { return Reply::Page(big); });
    HttpRequest request;
    std::string url = server.Url("/");
    request.Open(url);
    request.Send();
    EXPECT_EQ(request.Status(), 200) << LastError();
    EXPECT_EQ(request.ResponseBodyBytes().size(), 8u * 1024 * 1024);

    HttpRequest capped;
    // kOptionBodyCap lowers the cap to 1000, and the kept bytes are the first 1000.
    capped.Option(kOptionBodyCap, std::int32_t{1000});
    url = server.Url("/");
    capped.Open(url);
    capped.Send();
    EXPECT_EQ(capped.ResponseBodyBytes(), std::string(1000, 'x'));
}

TEST(CurlTransferTest, AResetOrNothingAtAllFailsTheRequest) {
    // A reset before any byte, a close with nothing sent, and a reset after only the status line
    // each give status 0 and failure text.
    for (const Reply& reply :
         {Reply::Reset(), Reply::Raw(""), Reply::Reset("HTTP/1.1 200 OK\r\n")}) {
        LoopbackHttpServer server([&](const RecordedRequest&) { return reply; });
        HttpRequest request;
        std::string url = server.Url("/");
        request.Open(url);
        request.Send();
        EXPECT_EQ(request.Status(), 0);
        EXPECT_FALSE(LastError().empty());
    }
}

TEST(CurlTransferTest, RedirectsAreFollowedUnlessTurnedOff) {
    LoopbackHttpServer server([](const RecordedRequest& request) {
        // /old answers 302 to /new, and /new sets a cookie.
        if (request.requestLine.find("/old") != std::string::npos) {
            return Reply::Page("moved", "Location: /new\r\n", 302, "Found");
        }
        return Reply::Page("new page", "Set-Cookie: sid=42; Path=/\r\n");
    });
    HttpRequest following;
    std::string url = server.Url("/old");
    following.Open(url);
    following.Send();
    EXPECT_EQ(following.Status(), 200);
    EXPECT_EQ(following.ResponseBodyText(), "new page");
    EXPECT_EQ(following.GetCookie("sid"), "42");
    // The cookie's line is the last of the headers, so no line end follows it.
    EXPECT_EQ(following.GetSetCookieHeaders(), "Set-Cookie: sid=42; Path=/");
    // Asked in lower case; "8" is the length of "new page".
    EXPECT_EQ(following.GetResponseHeader("content-length"), "8");
    // kOptionUrl reports the URL the redirect landed on.
    EXPECT_EQ(std::get<std::string>(following.Option(kOptionUrl)), server.Url("/new"));

    HttpRequest staying;
    // With following turned off, the 302 and its Location come back as they are.
    staying.Option(kOptionFollowRedirects, std::int32_t{0});
    url = server.Url("/old");
    staying.Open(url);
    staying.Send();
    EXPECT_EQ(staying.Status(), 302);
    EXPECT_EQ(staying.StatusText(), "Found");
    EXPECT_EQ(staying.GetResponseHeader("Location"), "/new");
}

// Whatever the environment's proxy variables say, a request goes through the proxy it was
// given and nowhere else: a dead proxy fails the request even for an address that no_proxy
// lists, and a request without a proxy goes straight to the server.
TEST(CurlTransferTest, TheEnvironmentNeverDecidesWhereARequestGoes) {
    LoopbackHttpServer target([](const RecordedRequest&) { return Reply::Page("direct"); });
    LoopbackHttpServer proxy([](const RecordedRequest&) { return Reply::Page("proxied"); });
    const RefusingLoopbackPort refusing;
    const std::string deadProxy = "127.0.0.1:" + std::to_string(refusing.Port());
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
    const std::string proxyUrl = "http://" + proxyAddress;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
        int setting;
        std::string server;
        std::string body; // empty: the request fails
    };
    // A dead named proxy fails even when no_proxy lists the page or is *, kProxyDirect ignores
    // http_proxy, and kProxyDefault ignores ALL_PROXY in both spellings; an empty body marks a
    // failed request.
    const std::vector<Case> cases{
        {"no_proxy lists the page", {{"no_proxy", "127.0.0.1"}}, kProxyNamed, deadProxy, ""},
        {"NO_PROXY is *", {{"NO_PROXY", "*"}}, kProxyNamed, deadProxy, ""},
        {"no_proxy with a live proxy", {{"no_proxy", "*"}}, kProxyNamed, proxyAddress, "proxied"},
        {"http_proxy without a proxy", {{"http_proxy", proxyUrl}}, kProxyDirect, "", "direct"},
        {"ALL_PROXY by default",
         {{"ALL_PROXY", proxyUrl}, {"all_proxy", proxyUrl}},
         kProxyDefault,
         "",
         "direct"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment environment(c.environment);
        HttpRequest request;
        request.SetProxy(c.server, c.setting);
        // Two-second limits keep each failing case short.
        request.SetTimeouts(2000, 2000, 2000, 2000);
        std::string url = target.Url("/page");
        request.Open(url);
        request.Send();
        EXPECT_EQ(request.ResponseBodyText(), c.body);
    }
}

TEST(CurlTransferTest, BlanksAndOtherBytesAUrlCannotHoldAreEscaped) {
    LoopbackHttpServer server([](const RecordedRequest&) { return Reply::Page("found"); });
    HttpRequest request;
    // "中" in code page 936; an escape already written stays as it is.
    std::string url = server.Url("/s?wd=a b&q=\"x\"|\xD6\xD0&done=%41");
    request.Open(url);
    request.Send();
    EXPECT_EQ(request.Status(), 200) << LastError();
    ASSERT_EQ(server.Requests().size(), 1u);
    // The blank becomes %20, the quotes %22, the bar %7C, the two-byte character three escaped
    // bytes, and %41 is kept as written.
    EXPECT_EQ(server.Requests()[0].requestLine,
              "GET /s?wd=a%20b&q=%22x%22%7C%E4%B8%AD&done=%41 HTTP/1.1");
}

TEST(CurlTransferTest, RequestsSpeakHttp11EvenWhereTheServerPrefersHttp2) {
    // The server is given "h2,http/1.1", yet the request must still complete over HTTP/1.1.
    TlsFileServer target("plain old page", "h2,http/1.1");
    ASSERT_TRUE(target.Started()) << "openssl s_server did not start";
    HttpRequest request;
    request.Option(kOptionCaFile, target.CaFile());
    request.SetTimeouts(3000, 3000, 3000, 3000);
    std::string url = "https://127.0.0.1:" + std::to_string(target.Port()) + "/page.html";
    request.Open(url);
    request.Send();
    EXPECT_EQ(request.Status(), 200) << LastError();
    EXPECT_EQ(request.ResponseBodyText(), "plain old page");
    // Header names as the server wrote them, which HTTP/2 would have lower-cased.
    EXPECT_NE(request.GetAllResponseHeaders().find("Content-type"), std::string::npos)
        << request.GetAllResponseHeaders();
}

TEST(CurlTransferTest, ARedirectedPostContinuesAsTheStatusSays) {
    LoopbackHttpServer server([](const RecordedRequest& request) {
        // The redirect status is read from the three characters after "/old/", e.g. 307 from
        // "/old/307".
        const std::size_t code = request.requestLine.find("/old/");
        if (code != std::string::npos) {
            const int status = std::stoi(request.requestLine.substr(code + 5, 3));
            return Reply::Page("moved", "Location: /new\r\n", status, "Moved");
        }
        return Reply::Page(request.requestLine + " with [" + request.body + "]");
    });
    struct Case {
        int status;
        std::string landed;
    };
    // 301, 302 and 303 turn the POST into a GET without a body; 307 and 308 keep the method and
    // the body "a=1&b=2".
    for (const auto& [status, landed] : std::vector<Case>{
             {301, "GET /new HTTP/1.1 with []"},
             {302, "GET /new HTTP/1.1 with []"},
             {303, "GET /new HTTP/1.1 with []"},
             {307, "POST /new HTTP/1.1 with [a=1&b=2]"},
             {308, "POST /new HTTP/1.1 with [a=1&b=2]"},
         }) {
        SCOPED_TRACE(status);
        HttpRequest request;
        std::string url = server.Url("/old/" + std::to_string(status));
        request.Open(url, "POST");
        request.Send("a=1&b=2");
        EXPECT_EQ(request.Status(), 200) << LastError();
        EXPECT_EQ(request.ResponseBodyText(), landed);
    }
}

// Counts the entries of /proc/self/fd on Linux; the iterator's own descriptor is counted in each
// call, so two counts compare like with like.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST(CurlTransferTest, AThousandRequestsOnAThousandThreadsAllCompleteAndLeaveNoDescriptor) {
    LoopbackHttpServer server([](const RecordedRequest&) { return Reply::Page("pong"); });
    {
        HttpRequest warmUp; // libcurl's one-time set-up keeps a few descriptors of its own
        std::string url = server.Url("/");
        warmUp.Open(url);
        warmUp.Send();
    }
    // Waits for the warm-up connection to close so it is not in the count taken next.
    ASSERT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }));
    const int before = OpenDescriptors();

    constexpr int kThreads = 1000;
    std::atomic<int> completed{0};
    // Each thread arrives once; all thousand requests exist before any of them is sent.
    std::latch allAlive(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            HttpRequest request;
            request.SetTimeouts(10000, 10000, 20000, 20000);
            allAlive.arrive_and_wait(); // every object is alive before any request goes out
            StartGet(request, server.Url("/"));
            // Up to 30 one-second waits; only a "pong" body counts, so a failure or a wait that
            // runs out leaves completed short of kThreads.
            for (int wait = 0; wait < 30; ++wait) {
                if (request.WaitForResponse(1)) {
                    if (request.ResponseBodyText() == "pong") {
                        ++completed;
                    }
                    break;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(completed.load(), kThreads);
    // After every thread has joined, all server connections must close and the descriptor count
    // must match the one before.
    EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }));
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
} // namespace pv::http
