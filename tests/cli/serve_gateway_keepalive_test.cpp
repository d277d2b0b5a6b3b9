// The gateway with the clients people use: each request on a kept connection is routed on its
// own, answers of every framing end where they end, bodies of any size stream, kept upstream
// connections are reused, and a WebSocket becomes a tunnel.
#include "cli/gateway_fixture.h"
#include "support/proxy_servers.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

namespace pv::cli {
namespace {

using nlohmann::json;
using testing_support::SendAll;
using testing_support::WaitUntil;

// A loopback site that keeps its connections, and an HTTP proxy in front of itself
// (keepalive_site.py).
class KeepAliveSite : public testing_support::LoopbackProxyProcess {
public:
    KeepAliveSite() {
        Start({"/usr/bin/python3", PV_SOURCE_DIR "/tests/cli/keepalive_site.py",
               std::to_string(Port())},
              {}, {});
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Port()) + path;
    }
};

std::vector<json> JsonLines(const std::string& text) {
    std::vector<json> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line.front() == '{') {
            lines.push_back(json::parse(line, nullptr, false));
        }
        start = end + 1;
    }
    return lines;
}

std::string Client(const std::string& command, int port, const std::string& arguments) {
    return Shell("/usr/bin/python3 " PV_SOURCE_DIR "/tests/cli/keepalive_client.py " + command +
                 " " + std::to_string(port) + " " + arguments)
        .out;
}

class GatewayKeepAliveTest : public GatewayTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(squid_.Started() && socks_.Started() && site_.Started());
        KeepUntilLive({squid_.Address(), "socks5://" + socks_.Address()});
    }

    // The access log's lines once it holds `count`.
    std::vector<json> LoggedLines(std::size_t count) {
        std::vector<json> lines;
        WaitUntil(
            [&] {
                std::ifstream file(log_);
                std::stringstream text;
                text << file.rdbuf();
                lines = JsonLines(text.str());
                return lines.size() >= count;
            },
            std::chrono::seconds(10));
        return lines;
    }

    // Squid passes WebSocket upgrades on only when told.
    testing_support::Squid squid_{"http_upgrade_request_protocols websocket allow all\n"};
    testing_support::Microsocks socks_;
    KeepAliveSite site_;
    std::string log_ = dir_.File("access.log");
};

TEST_F(GatewayKeepAliveTest, RealClientsKeepOneConnectionAndEachRequestIsRoutedOnItsOwn) {
    Serve({"--access-log", log_}, [&](int port) {
        const std::string gateway = "http://127.0.0.1:" + std::to_string(port);
        // curl: four pages in one command, on one connection, through both upstreams.
        const Ran curl =
            Shell("curl -sS --max-time 10 -D - -x " + gateway +
                  " -U user:secret -w 'connects=%{num_connects}\\n' " + site_.Url("/echo/1") + " " +
                  site_.Url("/echo/2") + " " + site_.Url("/echo/3") + " " + site_.Url("/echo/4"));
        std::size_t connects = 0;
        for (std::size_t at = curl.out.find("connects=1"); at != std::string::npos;
             at = curl.out.find("connects=1", at + 1)) {
            ++connects;
        }
        EXPECT_EQ(connects, 1U) << curl.out;
        std::set<std::string> upstreams;
        for (std::size_t at = curl.out.find("X-Proxy-Upstream: "); at != std::string::npos;
             at = curl.out.find("X-Proxy-Upstream: ", at + 1)) {
            upstreams.insert(curl.out.substr(at + 18, curl.out.find('\r', at) - at - 18));
        }
        EXPECT_EQ(upstreams, (std::set<std::string>{squid_.Address(), socks_.Address()}))
            << curl.out;
        EXPECT_EQ(curl.out.find("Proxy-Authorization"), std::string::npos) << curl.out;
        EXPECT_NE(curl.out.find("[\"Via\", \"1.1 proxy-verifier"), std::string::npos) << curl.out;
        std::vector<json> logged = LoggedLines(4);
        std::set<std::string> clients;
        for (const json& line : logged) {
            clients.insert(line.value("client", ""));
            EXPECT_EQ(line.value("status", 0), 200) << line;
        }
        EXPECT_EQ(clients.size(), 1U);

        // requests.Session: one connection, a request per upstream, and nothing of one
        // site (its cookie) nor the gateway's login reaches another.
        const std::string other = "http://localhost:" + std::to_string(site_.Port());
        const std::vector<json> session = JsonLines(
            Client("session", port,
                   site_.Url("/cookie") + " " + other + "/echo/a " + site_.Url("/cookie") + " " +
                       other + "/echo/b " + other + "/echo/c " + other + "/echo/d"));
        ASSERT_EQ(session.size(), 6U);
        for (const json& answer : session) {
            EXPECT_EQ(answer.value("status", 0), 200) << answer;
            const std::string body = answer.value("body", "");
            EXPECT_EQ(body.find("secret"), std::string::npos) << body;
            EXPECT_EQ(body.find("Proxy-Authorization"), std::string::npos) << body;
        }
        logged = LoggedLines(10);
        clients.clear();
        upstreams.clear();
        for (std::size_t i = 4; i < logged.size(); ++i) {
            clients.insert(logged[i].value("client", ""));
            upstreams.insert(logged[i].value("upstream", ""));
        }
        EXPECT_EQ(clients.size(), 1U);
        EXPECT_EQ(upstreams.size(), 2U);

        // Three requests in one write, the last asking to close: answered in order, each
        // body where it belongs.
        const int fd = ConnectLoopback(port);
        const std::string host = "127.0.0.1:" + std::to_string(site_.Port());
        ASSERT_TRUE(SendAll(
            fd, "GET http://" + host + "/len/5 HTTP/1.1\r\nHost: " + host + "\r\n\r\nPOST http://" +
                    host + "/echo HTTP/1.1\r\nHost: " + host +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                    "GET http://" +
                    host + "/chunked HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
        const std::string answers = ReadToEnd(fd);
        ::close(fd);
        const std::size_t first = answers.find("\r\n\r\nxxxxx");
        const std::size_t second = answers.find("\"length\": 3");
        const std::size_t third = answers.find("one ");
        EXPECT_TRUE(first < second && second < third && third != std::string::npos) << answers;
        // The last chunk, and the trailer when the upstream passed it on (squid does not).
        EXPECT_TRUE(answers.ends_with("\r\n0\r\n\r\n") ||
                    answers.ends_with("\r\n0\r\nX-Done: yes\r\n\r\n"))
            << answers;
        EXPECT_NE(answers.find("Connection: close"), std::string::npos) << answers;
    });
}

TEST_F(GatewayKeepAliveTest, AnswersOfEveryFramingEndWhereTheyEnd) {
    // Through SOCKS5 the site's own framing reaches the client (squid frames answers anew).
    Serve({"--client-idle", "1s", "--only-protocol", "socks5"}, [&](int port) {
        const std::vector<json> answers = JsonLines(Client(
            "sequence", port,
            "GET " + site_.Url("/len/70000") + " HEAD " + site_.Url("/len/10") + " GET " +
                site_.Url("/204") + " GET " + site_.Url("/304") + " GET " + site_.Url("/chunked") +
                " GET " + site_.Url("/close") + " GET " + site_.Url("/len/3")));
        ASSERT_EQ(answers.size(), 7U);
        const std::vector<std::pair<int, int>> expected = {
            {200, 70000}, {200, 0}, {204, 0}, {304, 0}, {200, 13}, {200, 13}, {200, 3}};
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].value("status", 0), expected[i].first) << answers[i];
            EXPECT_EQ(answers[i].value("length", -1), expected[i].second) << answers[i];
            EXPECT_TRUE(answers[i].value("via", "").ends_with("1.1 proxy-verifier")) << answers[i];
            // One connection up to the answer that ends with its connection; a new one after.
            EXPECT_EQ(answers[i].value("same", false), i != 0 && i != 6) << answers[i];
        }
        EXPECT_EQ(answers[5].value("connection", ""), "close");

        // An idle connection ends after --client-idle; one that is busy ends after 1,000
        // requests, its last answer saying so.
        const int fd = ConnectLoopback(port);
        const std::string host = "127.0.0.1:" + std::to_string(site_.Port());
        ASSERT_TRUE(
            SendAll(fd, "GET http://" + host + "/len/1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        const std::string idle = ReadToEnd(fd, std::chrono::seconds(5));
        ::close(fd);
        EXPECT_NE(idle.find("\r\n\r\nx"), std::string::npos) << idle;
        const std::vector<json> repeated =
            JsonLines(Client("repeat", port, site_.Url("/len/1") + " 1001"));
        ASSERT_EQ(repeated.size(), 2U);
        EXPECT_EQ(repeated[0].value("closed_with", ""), "close");
        EXPECT_EQ(repeated[1].value("connections", 0), 2);
    });
}

TEST_F(GatewayKeepAliveTest, AClientThatAsksForTheEndGetsAWholeLongAnswerAndACleanEnd) {
    // The gateway closes such a connection as soon as the answer is written: what it wrote
    // must still all arrive, and end with the connection's end rather than a reset.
    Serve({}, [&](int port) {
        const std::string host = "127.0.0.1:" + std::to_string(site_.Port());
        const std::vector<std::string> requests = {
            "GET http://" + host + "/len/3000000 HTTP/1.0\r\nHost: " + host + "\r\n\r\n",
            "GET http://" + host + "/len/3000000 HTTP/1.1\r\nHost: " + host +
                "\r\nConnection: close\r\n\r\n",
        };
        for (const std::string& request : requests) {
            const int fd = ConnectLoopback(port);
            ASSERT_TRUE(SendAll(fd, request));
            bool reset = true;
            const std::string answer = ReadToEnd(fd, std::chrono::seconds(10), &reset);
            ::close(fd);
            EXPECT_FALSE(reset) << request;
            const std::size_t headEnd = answer.find("\r\n\r\n");
            ASSERT_NE(headEnd, std::string::npos) << request;
            EXPECT_EQ(answer.size() - headEnd - 4, 3000000U) << answer.substr(0, headEnd);
        }
    });
}

TEST_F(GatewayKeepAliveTest, BodiesOfAnySizeStreamAndAnExpectationIsMet) {
    const std::string file = dir_.File("upload.bin");
    ASSERT_TRUE(Shell("head -c 3000000 /dev/urandom > " + file).ok);
    const std::string sha256 = Shell("sha256sum " + file + " | cut -c1-64").out.substr(0, 64);
    Serve({}, [&](int port) {
        const std::string gateway = "http://127.0.0.1:" + std::to_string(port);
        // Each way twice, so that both upstreams carry each: a length past what is held, the
        // same in chunks, and a small body after "Expect: 100-continue". curl would wait 30 s
        // for a 100 Continue that never came.
        const std::vector<std::string> uploads = {
            "--data-binary @" + file,
            "-T " + file + " -H 'Transfer-Encoding: chunked'",
            "--data-binary small -H 'Expect: 100-continue'",
        };
        for (const std::string& upload : uploads) {
            for (int i = 0; i < 2; ++i) {
                const Ran ran =
                    Shell("curl -sS --max-time 20 --expect100-timeout 30 -x " + gateway + " " +
                          upload + " -w '\ntime=%{time_total}\n' " + site_.Url("/echo"));
                const std::vector<json> answers = JsonLines(ran.out);
                ASSERT_EQ(answers.size(), 1U) << ran.out;
                const bool small = upload.find("small") != std::string::npos;
                EXPECT_EQ(answers[0].value("length", 0), small ? 5 : 3000000) << upload;
                if (!small) {
                    EXPECT_EQ(answers[0].value("sha256", ""), sha256) << upload;
                }
                const std::size_t time = ran.out.find("time=");
                ASSERT_NE(time, std::string::npos);
                EXPECT_LT(std::stod(ran.out.substr(time + 5)), 10.0) << upload;
                EXPECT_EQ(answers[0].dump().find("Expect"), std::string::npos) << ran.out;
            }
        }
        // requests with a generator body: chunks of unknown length.
        const Ran generator =
            Shell("/usr/bin/python3 -c \"import requests\n"
                  "def parts():\n    for i in range(100):\n        yield b'x' * 30000\n"
                  "print(requests.post('" +
                  site_.Url("/echo") + "', data=parts(), proxies={'http': '" + gateway +
                  "'}, timeout=20).text)\"");
        const std::vector<json> answers = JsonLines(generator.out);
        ASSERT_EQ(answers.size(), 1U) << generator.out;
        EXPECT_EQ(answers[0].value("length", 0), 3000000);
    });
}

TEST_F(GatewayKeepAliveTest, AWebSocketThroughEitherUpstreamBecomesATunnel) {
    Serve({}, [&](int port) {
        std::set<std::string> upstreams;
        for (int i = 0; i < 2; ++i) {
            const std::vector<json> lines = JsonLines(Client("websocket", port, site_.Url("/ws")));
            ASSERT_EQ(lines.size(), 1U);
            EXPECT_EQ(lines[0].value("status", "").rfind("HTTP/1.1 101", 0), 0U) << lines[0];
            EXPECT_EQ(lines[0].value("echo", ""), "echo hello") << lines[0];
            upstreams.insert(lines[0].value("upstream", ""));
        }
        EXPECT_EQ(upstreams, (std::set<std::string>{squid_.Address(), socks_.Address()}));
    });
}

TEST_F(GatewayKeepAliveTest, ScrapyAndChromiumGetEveryPageOverFewConnections) {
    Serve({"--access-log", log_}, [&](int port) {
        const std::string gateway = "http://127.0.0.1:" + std::to_string(port);
        const Ran crawl = Shell("/usr/bin/python3 " PV_SOURCE_DIR "/tests/cli/crawl_spider.py " +
                                gateway + " " + site_.Url("/crawl/0"));
        const std::vector<json> pages = JsonLines(crawl.out);
        std::set<std::string> urls;
        std::set<std::string> upstreams;
        for (const json& page : pages) {
            EXPECT_EQ(page.value("status", 0), 200) << page;
            urls.insert(page.value("url", ""));
            upstreams.insert(page.value("upstream", ""));
        }
        EXPECT_EQ(urls.size(), 200U) << crawl.out.substr(0, 2000);
        EXPECT_EQ(upstreams.size(), 2U);
        // Scrapy keeps its connections: the 200 pages came over a handful of them.
        std::set<std::string> clients;
        for (const json& line : LoggedLines(200)) {
            clients.insert(line.value("client", ""));
        }
        EXPECT_LE(clients.size(), 20U);

        // Chromium: a page of 20 images, and a WebSocket (which it opens through CONNECT).
        const std::string page =
            Shell("chromium --headless --no-sandbox --disable-gpu --proxy-server=" + gateway +
                  " --proxy-bypass-list='<-loopback>' --virtual-time-budget=5000 --dump-dom " +
                  site_.Url("/page") + " 2>/dev/null")
                .out;
        EXPECT_NE(page.find("images 20"), std::string::npos) << page.substr(0, 400);
        EXPECT_NE(page.find("ws echo ping"), std::string::npos) << page.substr(0, 400);
        // Through the gateway: the page, its images and the WebSocket's tunnel.
        const std::vector<json> logged = LoggedLines(222);
        EXPECT_GE(logged.size(), 222U);
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const json& line) {
            return line.value("kind", "") == "connect";
        }));
    });
}

// The site itself as the one HTTP upstream: it counts the connections it is sent requests on,
// and leaves the second request of a connection to /flaky/ unanswered, as a kept connection
// that its proxy closed.
class GatewayKeptUpstreamTest : public GatewayTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(site_.Started());
        KeepUntilLive({"127.0.0.1:" + std::to_string(site_.Port())});
    }

    json Stats() {
        const std::vector<json> lines =
            JsonLines(Shell("curl -sS --max-time 5 " + site_.Url("/stats")).out);
        return lines.empty() ? json::object() : lines[0];
    }

    KeepAliveSite site_;
};

TEST_F(GatewayKeptUpstreamTest, KeptConnectionsAreReusedAndOneThatEndedIsNotTheClientsLoss) {
    Serve({}, [&](int port) {
        const json before = Stats();
        const std::vector<json> repeated =
            JsonLines(Client("repeat", port, site_.Url("/len/10") + " 50"));
        const json after = Stats();
        ASSERT_EQ(repeated.size(), 1U);
        EXPECT_EQ(repeated[0].value("connections", 0), 1);
        // Fifty requests and the stats' own: the gateway's on one kept connection.
        EXPECT_EQ(after.value("requests", 0) - before.value("requests", 0), 51);
        EXPECT_EQ(after.value("connections", 0) - before.value("connections", 0), 2);

        // A kept connection that takes a GET and ends: the GET goes once more on a new one.
        // A POST never takes a kept connection, and goes once.
        const std::vector<json> answers =
            JsonLines(Client("sequence", port,
                             "GET " + site_.Url("/flaky/a") + " GET " + site_.Url("/flaky/b") +
                                 " POST " + site_.Url("/flaky/c") + " GET " + site_.Url("/len/1")));
        ASSERT_EQ(answers.size(), 4U);
        for (const json& answer : answers) {
            EXPECT_EQ(answer.value("status", 0), 200) << answer;
        }
        EXPECT_NE(answers[2].value("body", "").find("\"method\": \"POST\""), std::string::npos);
        const json last = Stats();
        // /flaky/a and /flaky/b each twice, the POST once, /len/1 and the stats once.
        EXPECT_EQ(last.value("requests", 0) - after.value("requests", 0), 7);
    });
    // Not one of those ends cost the proxy its standing.
    EXPECT_EQ(LiveCount(pool_), 1);
}

} // namespace
} // namespace pv::cli
