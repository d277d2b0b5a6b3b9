/*
 * Runs a TcpServer on an ephemeral loopback port, with a serving thread, against plain blocking
 * client sockets. The parameterised fixture installs an echo handler that moves the connection's
 * deadline before each read. It checks that an idle client is cut off while each echo postpones
 * the cut, and that Stop closes every client, with either read call. A last test has the handler
 * throw and checks that each error is counted but only the first is written to stderr within the
 * minute.
 */
#include "server/tcp_server.h"
#include "support/loopback_tcp_server.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace pv::server {
namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;

// Blocking IPv4 connect to the loopback port; the descriptor is returned even if connect failed,
// so the expectation reports the failure and later calls fail on their own.
int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// True once the server has closed `fd` within `limit`.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    // Closed means poll saw the socket readable and recv then got end of stream (0) or an error
    // (-1); a timeout or a byte of data both give false.
    pollfd waiting{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&waiting, 1, static_cast<int>(limit.count())) == 1 &&
           ::recv(fd, &byte, 1, 0) <= 0;
}

// How the handler reads: waiting on the bare socket, or with its buffer.
enum class Read { kInto, kExpected };

// A server whose handler echoes each read back after moving its deadline `deadline` on.
class TcpServerTest : public ::testing::TestWithParam<Read> {
protected:
    // firstBytesTimeout is set to the same deadline, so a connection that never sends is bounded
    // too; the handler echoes up to 100 bytes per read until a read gives 0 or a write fails.
    void Start(std::chrono::milliseconds deadline) {
        server_ = std::make_unique<TcpServer>(
            ListenAddress{"127.0.0.1", 0},
            ServerLimits{.maxConnections = 100, .firstBytesTimeout = deadline},
            [deadline,
             read = GetParam()](std::shared_ptr<Connection> connection) -> asio::awaitable<void> {
                for (;;) {
                    // Set before every read, so each echoed message pushes the idle cut-off
                    // another full deadline away.
                    connection->SetDeadline(deadline);
                    std::string received;
                    std::size_t got = 0;
                    if (read == Read::kInto) {
                        got = co_await connection->ReadInto(received, 100);
                    } else {
                        got = co_await connection->ReadExpected(received, 100);
                    }
                    if (got == 0) {
                        co_return;
                    }
                    const bool echoed = co_await connection->WriteAll(received);
                    if (!echoed) {
                        co_return;
                    }
                }
            });
        std::string error;
        ASSERT_TRUE(server_->Listen(error)) << error;
        // Serve blocks until Stop, so it runs on its own thread while the test thread acts as the
        // client.
        serving_ = std::thread([this] { server_->Serve(); });
    }
    // Joins only if Start got as far as the thread, which a failed Listen assertion never does.
    void TearDown() override {
        if (serving_.joinable()) {
            server_->Stop();
            serving_.join();
        }
    }

    std::unique_ptr<TcpServer> server_;
    std::thread serving_;
};

// A 300ms deadline against 150ms pauses: each echo resets it before it lapses, so four rounds take
// about 600ms, twice the deadline. Once the client goes quiet, the server closes it within one
// deadline.
TEST_P(TcpServerTest, ADeadlineEndsAnIdleClientAndEachMoveOfItPostponesIt) {
    Start(300ms);
    const int fd = Connect(server_->Port());
    // Each echo moves the deadline on, so the client outlives several of them.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(testing_support::SendAll(fd, "x"));
        char byte = 0;
        ASSERT_EQ(::recv(fd, &byte, 1, 0), 1);
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_TRUE(ClosedWithin(fd, 2s));
    // The server's count falls to zero only after the handler's coroutine has ended, which can
    // come a little after the socket closes.
    EXPECT_TRUE(WaitUntil([&] { return server_->OpenConnections() == 0; }, 1s));
    ::close(fd);
}

TEST_P(TcpServerTest, StopClosesEveryClientAndReturns) {
    // An hour-long deadline leaves Stop as the only thing that can close these clients.
    Start(1h);
    std::vector<int> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(Connect(server_->Port()));
    }
    // Waiting for all 20 ensures Stop meets accepted connections, not ones still queued in the
    // kernel.
    ASSERT_TRUE(WaitUntil([&] { return server_->OpenConnections() == 20; }, 2s));
    // Half of them have spoken and are held by their handlers.
    for (std::size_t i = 0; i < clients.size(); i += 2) {
        ASSERT_TRUE(testing_support::SendAll(clients[i], "x"));
        char byte = 0;
        ASSERT_EQ(::recv(clients[i], &byte, 1, 0), 1);
    }
    // Stop must end the handlers blocked in a read, since Serve returns and the join completes
    // only after that.
    server_->Stop();
    serving_.join();
    EXPECT_EQ(server_->OpenConnections(), 0u);
    for (const int fd : clients) {
        EXPECT_TRUE(ClosedWithin(fd, 1s));
        ::close(fd);
    }
}

// Names the instances "Into" and "Expected" after the read the handler uses.
INSTANTIATE_TEST_SUITE_P(BothReads, TcpServerTest, testing::Values(Read::kInto, Read::kExpected),
                         [](const testing::TestParamInfo<Read>& info) {
                             return info.param == Read::kInto ? "Into" : "Expected";
                         });

// A handler that throws ends its connection; the server goes on serving, counts it and
// says so once a minute at most.
TEST(TcpServerErrorsTest, AThrowingHandlerIsCountedAndToldOnceAMinute) {
    // The last argument is the name that prefixes the server's error message; the handler throws
    // after its first read and never writes.
    TcpServer server(
        ListenAddress{"127.0.0.1", 0}, ServerLimits{},
        [](std::shared_ptr<Connection> connection) -> asio::awaitable<void> {
            std::string received;
            co_await connection->ReadInto(received, 100);
            throw std::runtime_error("broken by " + received);
        },
        "test server");
    std::string error;
    ASSERT_TRUE(server.Listen(error)) << error;
    // Capture starts before Serve runs, so the message from the first error is caught.
    testing::internal::CaptureStderr();
    std::thread serving([&] { server.Serve(); });
    for (const char* sent : {"first", "second", "third"}) {
        const int fd = Connect(server.Port());
        // Sent whole in one call, so the handler's single read sees the word and puts it in the
        // exception text.
        ASSERT_EQ(::send(fd, sent, std::strlen(sent), 0), static_cast<ssize_t>(std::strlen(sent)));
        EXPECT_TRUE(ClosedWithin(fd, 5s)) << sent;
        ::close(fd);
    }
    // The count may rise a little after the socket closes, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return server.HandlerErrors() == 3; }, 5s));
    server.Stop();
    serving.join();
    const std::string told = testing::internal::GetCapturedStderr();
    // All three errors fall within one minute, so only the first is written, with the server name
    // as its prefix.
    EXPECT_EQ(told, "proxy-verifier-cli: test server: a connection ended on an error: broken by "
                    "first\n");
}

} // namespace
} // namespace pv::server
