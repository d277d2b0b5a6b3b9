#include "judge/judge_answer.h"
#include "judge/judge_server.h"
#include "support/loopback_tcp_server.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace pv::judge {
namespace {

using namespace std::chrono_literals;
using testing_support::SendAll;
using testing_support::WaitUntil;

// A connected client socket, closed when it goes.
class Client {
public:
    explicit Client(std::uint16_t port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    bool Send(std::string_view bytes) { return SendAll(fd_, bytes); }
    // Everything until the server closes, or what came within `limit`.
    std::string ReadToEnd(std::chrono::milliseconds limit = 5s) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd waiting{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
                return received;
            }
            char chunk[4096];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                closedByServer_ = true;
                return received;
            }
            received.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Whether ReadToEnd ended because the server closed the connection.
    bool ClosedByServer() const { return closedByServer_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closedByServer_ = false;
};

std::string Exchange(std::uint16_t port, std::string_view request) {
    Client client(port);
    EXPECT_TRUE(client.Send(request));
    return client.ReadToEnd();
}

std::string BodyOf(const std::string& response) {
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// A judge on a free loopback port, serving on a thread of its own, with short time-outs.
class JudgeServerTest : public ::testing::Test {
protected:
    void Start(std::size_t maxConnections = 20000,
               std::chrono::milliseconds headTimeout = std::chrono::seconds(1)) {
        JudgeServerOptions options;
        options.listen = {"127.0.0.1", 0};
        options.headTimeout = headTimeout;
        options.writeTimeout = 1s;
        options.maxConnections = maxConnections;
        server_.emplace(options, &log_);
        std::string error;
        ASSERT_TRUE(server_->Server().Listen(error)) << error;
        serving_ = std::thread([this] { server_->Server().Serve(); });
    }
    void TearDown() override {
        if (server_) {
            server_->Server().Stop();
            serving_.join();
        }
    }
    std::uint16_t Port() const { return server_->Server().Port(); }

    // A client that is served at once while the hostile ones are about.
    void ExpectServedPromptly() {
        const auto start = std::chrono::steady_clock::now();
        const std::string response = Exchange(Port(), "GET /?t=ok HTTP/1.1\r\nHost: j\r\n\r\n");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
        EXPECT_NE(response.find("REQUEST_URI = /?t=ok\n"), std::string::npos) << response;
    }

    std::ostringstream log_; // written by the serving thread, read once it has ended
    std::optional<JudgeServer> server_;
    std::thread serving_;
};

TEST_F(JudgeServerTest, EchoesTheRequestAsAJudgeAnswerAndLogsIt) {
    Start();
    const std::string response =
        Exchange(Port(), "GET /?t=tok HTTP/1.1\r\nHost: j\r\nVia: 1.1 someproxy\r\n\r\n");
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_NE(response.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(response.find("Cache-Control: no-store\r\n"), std::string::npos);
    const std::string body = BodyOf(response);
    EXPECT_NE(response.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    const std::optional<JudgeAnswer> answer = ReadJudgeAnswer(body);
    ASSERT_TRUE(answer) << body;
    EXPECT_TRUE(answer->ours);
    EXPECT_EQ(answer->exitAddress, "127.0.0.1");
    EXPECT_NE(body.find("REQUEST_URI = /?t=tok\nQUERY_STRING = t=tok\n"), std::string::npos);
    EXPECT_NE(body.find("HTTP_VIA = 1.1 someproxy\n"), std::string::npos);

    server_->Server().Stop();
    serving_.join();
    EXPECT_EQ(log_.str(),
              "127.0.0.1 \"GET /?t=tok HTTP/1.1\" 200 " + std::to_string(body.size()) + "\n");
    server_.reset();
}

struct AnswerCase {
    const char* name;
    std::string request;
    std::string statusLine;
    bool body;
};

class JudgeServerAnswerTest : public JudgeServerTest,
                              public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(JudgeServerAnswerTest, AnswersEachKindOfRequest) {
    Start();
    const std::string response = Exchange(Port(), GetParam().request);
    EXPECT_EQ(response.rfind(GetParam().statusLine + "\r\n", 0), 0u) << response;
    EXPECT_EQ(!BodyOf(response).empty(), GetParam().body) << response;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, JudgeServerAnswerTest,
    ::testing::Values(
        AnswerCase{"Head", "HEAD / HTTP/1.1\r\nHost: j\r\n\r\n", "HTTP/1.1 200 OK", false},
        AnswerCase{"Post", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                   "HTTP/1.1 405 Method Not Allowed", true},
        AnswerCase{"Malformed", "GET / HTTP/9\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        AnswerCase{"TooManyHeaders",
                   [] {
                       std::string request = "GET / HTTP/1.1\r\n";
                       for (int i = 0; i < 101; ++i) {
                           request += "A: b\r\n";
                       }
                       return request + "\r\n";
                   }(),
                   "HTTP/1.1 431 Request Header Fields Too Large", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JudgeServerTest, ServesManyClientsAtOnce) {
    Start();
    constexpr int kClients = 400;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(Port()));
        ASSERT_TRUE(clients.back()->Connected());
    }
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(clients[i]->Send("GET /?n=" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
    }
    for (int i = 0; i < kClients; ++i) {
        EXPECT_NE(clients[i]->ReadToEnd().find("REQUEST_URI = /?n=" + std::to_string(i) + "\n"),
                  std::string::npos);
    }
}

TEST_F(JudgeServerTest, CutsOffAClientThatSendsItsHeadAByteAtATime) {
    Start();
    Client slow(Port());
    const auto start = std::chrono::steady_clock::now();
    std::thread dripping([&slow] {
        for (const char c : std::string("GET / HTTP/1.1\r\nHost: a-very-long-name\r\n\r\n")) {
            if (!slow.Send(std::string_view(&c, 1))) {
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    ExpectServedPromptly();
    EXPECT_EQ(slow.ReadToEnd(4s), "");
    EXPECT_TRUE(slow.ClosedByServer());
    // The head time-out is a second; a server that waited for the whole head would take 4.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    dripping.join();
}

TEST_F(JudgeServerTest, RefusesAHugeHeadWith431AndKeepsNoneOfIt) {
    Start();
    Client huge(Port());
    const std::string header = "GET / HTTP/1.1\r\nX-Huge: " + std::string(1 << 20, 'x');
    std::thread sending([&] { huge.Send(header); });
    const std::string response = huge.ReadToEnd();
    sending.join();
    // The answer arrives whole: what the client still sends is read and dropped, so closing
    // does not reset the connection first; nothing of the megabyte stays.
    EXPECT_EQ(response.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u)
        << response.substr(0, 200);
    EXPECT_TRUE(huge.ClosedByServer());
    EXPECT_TRUE(WaitUntil([&] { return server_->Server().OpenConnections() == 0; }, 2s));
    ExpectServedPromptly();
}

// A client that sends its whole too-large head before it reads (as most clients do) reads the
// 431: closed on the bytes it was still sending, the connection was reset instead.
TEST_F(JudgeServerTest, AClientReadsThe431AfterSendingItsWholeHead) {
    Start();
    Client client(Port());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nX-Big: " + std::string(2 << 20, 'x') + "\r\n\r\n"));
    EXPECT_EQ(client.ReadToEnd().rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u);
}

TEST_F(JudgeServerTest, HoldsThousandsOfIdleConnectionsCheaplyAndEndsThemOnTime) {
    // Long enough a head time-out that the first clients are still held when the last has
    // connected, even under ThreadSanitizer beside other tests.
    constexpr auto kHeadTimeout = 4s;
    Start(20000, kHeadTimeout);
    const long residentBefore = ResidentKib();
    constexpr std::size_t kIdle = 5000;
    std::vector<std::unique_ptr<Client>> idle;
    for (std::size_t i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<Client>(Port()));
        ASSERT_TRUE(idle.back()->Connected()) << i;
    }
    ASSERT_TRUE(
        WaitUntil([&] { return server_->Server().OpenConnections() == kIdle; }, kHeadTimeout));
    ExpectServedPromptly();
    // The server's part of 5,000 idle connections (the clients' sockets are the kernel's).
    // ThreadSanitizer's shadow of every allocation makes the figure its own.
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LT(ResidentKib() - residentBefore, 16 * 1024);
#else
    (void)residentBefore;
#endif
    // The head time-out, and two seconds of slack for a loaded machine.
    EXPECT_TRUE(
        WaitUntil([&] { return server_->Server().OpenConnections() == 0; }, kHeadTimeout + 2s));
    EXPECT_EQ(idle.front()->ReadToEnd(100ms), "");
    EXPECT_TRUE(idle.front()->ClosedByServer());
}

TEST_F(JudgeServerTest, AtItsLimitDropsTheClientThatWaitedLongest) {
    Start(100);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 150; ++i) {
        idle.push_back(std::make_unique<Client>(Port()));
    }
    ASSERT_TRUE(WaitUntil(
        [&] { return idle.front()->ReadToEnd(10ms), idle.front()->ClosedByServer(); }, 2s));
    EXPECT_LE(server_->Server().OpenConnections(), 100u);
    ExpectServedPromptly();
    EXPECT_EQ(idle.back()->ReadToEnd(10ms), "");
    EXPECT_FALSE(idle.back()->ClosedByServer());
}

TEST_F(JudgeServerTest, LetsGoOfAClientThatNeverReads) {
    Start();
    Client deaf(Port(), 1024);
    std::string request = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 90; ++i) {
        request += "X-Fill-" + std::to_string(i) + ": " + std::string(150, 'f') + "\r\n";
    }
    ASSERT_TRUE(deaf.Send(request + "\r\n"));
    ExpectServedPromptly();
    // Whether the answer fit the kernel's buffers or the write time-out ended it, the
    // server holds nothing for this client after a second and a bit.
    EXPECT_TRUE(WaitUntil([&] { return server_->Server().OpenConnections() == 0; }, 2500ms));
}

} // namespace
} // namespace pv::judge
