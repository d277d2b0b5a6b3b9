#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace pv::testing_support {

// A TCP server on 127.0.0.1 and a free port for tests, one thread per connection: each
// accepted connection is handed to `serve`, and closed once it returns. Threads of ended
// connections are joined as new ones come, so that a test making tens of thousands of
// connections does not keep as many finished threads and their stacks. Stopping it (or
// destroying it) shuts every connection down and joins every thread. An owner whose `serve`
// uses its own members declares the server after them, so that it goes first.
class LoopbackTcpServer {
public:
    explicit LoopbackTcpServer(std::function<void(int fd)> serve);
    ~LoopbackTcpServer();
    LoopbackTcpServer(const LoopbackTcpServer&) = delete;
    LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

    int Port() const { return port_; }
    bool Stopping() const { return stopping_.load(); }
    // Connections accepted so far, and those not yet closed by either side.
    int Accepted() const { return accepted_.load(); }
    int OpenConnections() const { return openConnections_.load(); }
    void Stop();

    // Waits up to `ms` (below 0: no limit) for the peer to close or the server to stop; true
    // when the connection should end.
    bool WaitForCloseOrStop(int fd, int ms) const;

private:
    void AcceptLoop();
    void Serve(int fd);

    std::function<void(int fd)> serve_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> openConnections_{0};
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> ended_; // threads whose connection is closed, to be joined
    std::thread acceptThread_;
};

// Sends every byte; false when the peer is gone.
bool SendAll(int fd, std::string_view bytes);

} // namespace pv::testing_support
