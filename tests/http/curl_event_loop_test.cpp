#include "http/curl_event_loop.h"
#include "http/http_request.h"
#include "http/last_error.h"
#include "support/loopback_http_server.h"
#include "support/loopback_tcp_server.h"
#include "support/proxy_servers.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>

namespace pv::http {
namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackHttpServer;
using testing_support::LoopbackTcpServer;
using testing_support::RecordedRequest;
using testing_support::RefusingLoopbackPort;
using testing_support::Reply;
using Clock = std::chrono::steady_clock;

// A request on the loop and whether its ended handler ran, and how often.
struct LoopRequest {
    explicit LoopRequest(CurlEventLoop& loop)
        : request(nullptr) {
        request.SetComponent(CreateCurlComponentOn(loop, [this] { ++ended; }));
    }
    HttpRequest request;
    int ended = 0;
};

bool AllEnded(const std::vector<std::unique_ptr<LoopRequest>>& requests) {
    for (const auto& on : requests) {
        if (on->ended == 0) {
            return false;
        }
    }
    return true;
}

// Opens an asynchronous GET of `url` through `proxy` (none when empty) and sends it, as a
// check does.
void StartGet(HttpRequest& request, const std::string& proxy, std::string url, int limitMs) {
    if (!proxy.empty()) {
        request.SetProxy(proxy);
        request.Option(kOptionIgnoreProxyCertificateErrors, std::int32_t{1});
    }
    request.SetTimeouts(limitMs, limitMs, limitMs, limitMs);
    request.Open(url, "GET", true);
    request.SetUserAgent();
    request.Send();
}

// Runs `loop` until `done` or 20 s have passed.
template <typename Done>
bool RunUntil(CurlEventLoop& loop, Done done) {
    const auto end = Clock::now() + 20s;
    while (!done() && Clock::now() < end) {
        loop.RunFor(50ms);
    }
    return done();
}

// How a request ended, whichever way it was driven.
struct Ended {
    bool complete = false;
    int status = 0;
    std::string body;
    FailReason reason = FailReason::kNone;
};

Ended EndOf(HttpRequest& request) {
    Ended ended;
    ended.complete = request.WaitForResponse(0);
    if (ended.complete) {
        ended.status = request.Status();
        ended.body = request.ResponseBodyText();
    }
    ended.reason = request.Failure().reason;
    return ended;
}

enum class Driver { kOwnThread, kEventLoop };

// One GET through `proxy`, driven on the request's own thread as a pool worker does, or on an
// event loop.
Ended Fetch(Driver driver, const std::string& proxy, const std::string& url, int limitMs) {
    if (driver == Driver::kOwnThread) {
        HttpRequest request;
        StartGet(request, proxy, url, limitMs);
        for (int wait = 0; wait < 20 && !request.WaitForResponse(1); ++wait) {
            if (request.Failure().reason != FailReason::kNone) {
                break;
            }
        }
        return EndOf(request);
    }
    CurlEventLoop loop;
    LoopRequest on(loop);
    StartGet(on.request, proxy, url, limitMs);
    EXPECT_TRUE(RunUntil(loop, [&] { return on.ended > 0; })) << "the request did not end";
    EXPECT_EQ(on.ended, 1);
    EXPECT_EQ(loop.Running(), 0u);
    return EndOf(on.request);
}

const std::string kPage = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// A proxy that misbehaves, and how a request through it must end, whichever way it is driven.
struct HostileCase {
    const char* name;
    const char* scheme; // how the proxy is spoken to
    Reply (*reply)();   // its answer to an HTTP request; null: bytes that are not one
    bool complete;      // the request completes (what the body is, is the check's business)
    FailReason reason;
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class HostileProxyOnBothDriversTest
    : public testing::TestWithParam<std::tuple<HostileCase, Driver>> {};

// The loop keeps the same limits as a request's own thread: a stall ends the request, bytes
// that trickle in do not, and a failure is told as the same reason.
TEST_P(HostileProxyOnBothDriversTest, EndsTheSameWay) {
    const auto& [hostile, driver] = GetParam();
    LoopbackHttpServer httpProxy([&](const RecordedRequest&) { return hostile.reply(); });
    // Answers the first bytes of any greeting with a status line: neither TLS nor SOCKS.
    LoopbackTcpServer notTlsNorSocks([](int fd) {
        char greeting[512];
        if (::recv(fd, greeting, sizeof greeting, 0) > 0) {
            const std::string answer = "HTTP/1.1 400 Bad Request\r\n\r\n";
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    });
    const int port = hostile.reply != nullptr ? httpProxy.Port() : notTlsNorSocks.Port();
    const std::string proxy = std::string(hostile.scheme) + "127.0.0.1:" + std::to_string(port);

    const Ended ended = Fetch(driver, proxy, "http://127.0.0.1:9/page", 700);
    EXPECT_EQ(ended.complete, hostile.complete) << LastError();
    EXPECT_EQ(ended.reason, hostile.reason) << int(ended.reason);
}

const HostileCase kHostileProxies[] = {
    {"AnswersAtOnce", "http://", [] { return Reply::Raw(kPage); }, true, FailReason::kNone},
    {"Silent", "http://", [] { return Reply::Stall(); }, false, FailReason::kNoAnswer},
    {"SilentAfterTheHead", "http://",
     [] { return Reply::Stall("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<html>"); }, false,
     FailReason::kNoAnswer},
    {"TricklesFasterThanTheLimit", "http://", [] { return Reply::Trickle(kPage, 20); }, true,
     FailReason::kNone},
    {"EndlessBody", "http://",
     [] { return Reply::Endless("HTTP/1.1 200 OK\r\n\r\n<html>", std::string(65536, 'x')); }, true,
     FailReason::kNone},
    {"Garbage", "http://", [] { return Reply::Raw("SSH-2.0-OpenSSH_9.2\r\n\r\n"); }, false,
     FailReason::kNotHttp},
    {"ResetInTheBody", "http://",
     [] { return Reply::Reset("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<html>"); }, false,
     FailReason::kClosed},
    {"NoTls", "https://", nullptr, false, FailReason::kProxyTls},
    {"NoSocks5", "socks5://", nullptr, false, FailReason::kSocksHandshake},
    {"NoSocks4", "socks4://", nullptr, false, FailReason::kSocksHandshake},
};

INSTANTIATE_TEST_SUITE_P(Proxies, HostileProxyOnBothDriversTest,
                         testing::Combine(testing::ValuesIn(kHostileProxies),
                                          testing::Values(Driver::kOwnThread, Driver::kEventLoop)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Driver::kOwnThread ? "_OwnThread"
                                                                                   : "_EventLoop");
                         });

TEST(CurlEventLoopTest, ARefusedProxyIsToldAsSuchOnBothDrivers) {
    const RefusingLoopbackPort refusing;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(refusing.Port());
    for (const Driver driver : {Driver::kOwnThread, Driver::kEventLoop}) {
        const Ended ended = Fetch(driver, proxy, "http://127.0.0.1:9/", 2000);
        EXPECT_FALSE(ended.complete);
        EXPECT_EQ(ended.reason, FailReason::kRefused);
    }
}

// Many requests at once on one thread, each with its own answer and one end.
TEST(CurlEventLoopTest, RunsManyRequestsAtOnceEachToItsOwnEnd) {
    LoopbackHttpServer page(
        [](const RecordedRequest& asked) { return Reply::Page(asked.requestLine); });
    constexpr int kAtOnce = 300;
    CurlEventLoop loop;
    std::vector<std::unique_ptr<LoopRequest>> requests;
    for (int i = 0; i < kAtOnce; ++i) {
        requests.push_back(std::make_unique<LoopRequest>(loop));
        StartGet(requests.back()->request, {}, page.Url("/" + std::to_string(i)), 10000);
    }
    EXPECT_EQ(loop.Running(), std::size_t{kAtOnce});
    ASSERT_TRUE(RunUntil(loop, [&] { return AllEnded(requests); }));
    for (int i = 0; i < kAtOnce; ++i) {
        auto& on = *requests[static_cast<std::size_t>(i)];
        EXPECT_EQ(on.ended, 1);
        const Ended ended = EndOf(on.request);
        ASSERT_TRUE(ended.complete) << i;
        EXPECT_EQ(ended.body, "GET /" + std::to_string(i) + " HTTP/1.1");
    }
    EXPECT_EQ(loop.Running(), 0u);
}

// Through a real proxy, many at once: squid takes a burst that tinyproxy would partly drop.
TEST(CurlEventLoopTest, RunsManyRequestsAtOnceThroughSquid) {
    testing_support::Squid squid;
    ASSERT_TRUE(squid.Started());
    LoopbackHttpServer page([](const RecordedRequest& asked) {
        return Reply::Page(asked.requestLine.substr(0, asked.requestLine.find(' ', 4)));
    });
    constexpr int kAtOnce = 200;
    CurlEventLoop loop;
    std::vector<std::unique_ptr<LoopRequest>> requests;
    for (int i = 0; i < kAtOnce; ++i) {
        requests.push_back(std::make_unique<LoopRequest>(loop));
        StartGet(requests.back()->request, squid.Address(), page.Url("/" + std::to_string(i)),
                 10000);
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return AllEnded(requests); }));
    for (int i = 0; i < kAtOnce; ++i) {
        const Ended one = EndOf(requests[static_cast<std::size_t>(i)]->request);
        ASSERT_TRUE(one.complete) << i << ": " << LastError();
        EXPECT_EQ(one.status, 200);
        EXPECT_EQ(one.body, "GET /" + std::to_string(i));
    }
}

// Aborted requests leave the loop at once, without their ended handler, and a loop that goes
// before the requests on it leaves them nothing to touch.
TEST(CurlEventLoopTest, AbortedRequestsAndALoopEndedFirstLeaveNothingBehind) {
    LoopbackHttpServer silent([](const RecordedRequest&) { return Reply::Stall(); });
    auto loop = std::make_unique<CurlEventLoop>();
    std::vector<std::unique_ptr<LoopRequest>> requests;
    for (int i = 0; i < 20; ++i) {
        requests.push_back(std::make_unique<LoopRequest>(*loop));
        StartGet(requests.back()->request, {}, silent.Url("/"), 10000);
    }
    loop->RunFor(200ms);
    for (int i = 0; i < 10; ++i) {
        requests[static_cast<std::size_t>(i)]->request.Abort();
    }
    EXPECT_EQ(loop->Running(), 10u);
    loop->RunFor(100ms);
    loop.reset();
    for (const auto& on : requests) {
        EXPECT_EQ(on->ended, 0);
        EXPECT_FALSE(on->request.WaitForResponse(0));
    }
    requests.clear();
}

} // namespace
} // namespace pv::http
