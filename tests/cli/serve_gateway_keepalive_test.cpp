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

} // namespace
} // namespace pv::cli
