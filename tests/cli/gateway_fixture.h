#pragma once

// What the gateway's tests share: a pool kept until its proxies are live, the gateway served
// on a port of its own, and raw client sockets.
#include "cli/cli_runner.h"
#include "cli/shell_command.h"
#include "pool/sqlite_pool_store.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace pv::cli {

// The value of a header in the heads curl -D - wrote; empty when it is not there.
inline std::string HeaderIn(const std::string& heads, const std::string& name) {
    const std::size_t at = heads.find(name + ": ");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + name.size() + 2;
    return heads.substr(start, heads.find('\r', start) - start);
}

inline int LiveCount(const std::string& pool) {
    pool::SqlitePoolStore store(pool, pool::SqlitePoolStore::Access::kRead);
    return store.StateCounts()[static_cast<std::size_t>(pool::PoolState::kLive)];
}

// A client socket connected to 127.0.0.1:`port`; -1 when nothing listens there.
inline int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What came until the other side closed or `limit` passed.
// `reset`, when given, tells whether the connection ended with an error (a reset) rather than
// with the peer's end.
inline std::string ReadToEnd(int fd, std::chrono::milliseconds limit = std::chrono::seconds(5),
                             bool* reset = nullptr) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return received;
        }
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            if (reset != nullptr) {
                *reset = got < 0;
            }
            return received;
        }
        received.append(chunk, static_cast<std::size_t>(got));
    }
}

class GatewayTest : public testing::Test {
protected:
    // Adds `lines` to the pool and keeps it until every one of them is live.
    void KeepUntilLive(const std::vector<std::string>& lines) {
        std::string list;
        for (const std::string& line : lines) {
            list += line + "\n";
        }
        testing_support::WriteBytes(dir_.File("list.txt"), list);
        ASSERT_EQ(RunCli({"pool", "add", pool_, dir_.File("list.txt")}).exitCode, 0);
        const Outcome keep = RunCli(Keep({}), [&](pid_t pid) {
            EXPECT_TRUE(testing_support::WaitUntil(
                [&] { return LiveCount(pool_) == static_cast<int>(lines.size()); },
                std::chrono::seconds(20)));
            ::kill(pid, SIGTERM);
        });
        ASSERT_EQ(LiveCount(pool_), static_cast<int>(lines.size())) << keep.err;
    }

    std::vector<std::string> Keep(std::vector<std::string> more) {
        std::vector<std::string> arguments = {
            "keep", pool_, "--url", page_.Url(), "--quiet", "--retire-after", "100"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    // Serves the pool's gateway on a port of its own (on `host`) while `use` runs with that
    // port.
    void Serve(std::vector<std::string> more, const std::function<void(int port)>& use,
               const std::string& host = {}) {
        const testing_support::HeldLoopbackPort held;
        const int port = held.Port();
        std::vector<std::string> arguments = {
            "serve", pool_, "--gateway", (host.empty() ? "" : host + ":") + std::to_string(port)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const Outcome serve = RunCli(arguments, [&](pid_t pid) {
            EXPECT_TRUE(testing_support::WaitUntil(
                [&] {
                    const int fd = ConnectLoopback(port);
                    ::close(fd);
                    return fd >= 0;
                },
                std::chrono::seconds(5)));
            use(port);
            ::kill(pid, SIGTERM);
        });
        EXPECT_EQ(serve.exitCode, 0) << serve.err;
    }

    // Fetches the page through the gateway with curl's `proxyOptions`; the heads and body.
    Ran Fetch(const std::string& proxyOptions, const std::string& url = {}) {
        return Shell("curl -sS --max-time 10 -D - " + proxyOptions + " '" +
                     (url.empty() ? page_.Url() : url) + "'");
    }

    testing_support::TempDir dir_;
    std::string pool_ = dir_.File("pool.db");
    testing_support::LoopbackHttpServer page_{[](const testing_support::RecordedRequest&) {
        return testing_support::Reply::Page(testing_support::kFeaturePageUtf8);
    }};
};

} // namespace pv::cli
