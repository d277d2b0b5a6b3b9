/*
 * Runs one accept thread that gives each accepted socket a thread of its own. That thread calls
 * serve_, then, under the mutex, removes the socket from connections_, closes it and adds its own
 * id to ended_. The accept thread, under the same mutex, moves the threads named in ended_ out of
 * threads_ and joins them outside the lock. Stop shuts the listening socket down to end accept4,
 * joins the accept thread, then shuts every open connection down and joins the remaining threads.
 */
#include "support/loopback_tcp_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pv::testing_support {

LoopbackTcpServer::LoopbackTcpServer(std::function<void(int fd)> serve)
    : serve_(std::move(serve)) {
    // SO_REUSEADDR lets the bind succeed while sockets of an earlier test on the same port are
    // still in TIME_WAIT.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 4096) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, once listenFd_ and port_ are set, since the thread reads them.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackTcpServer::~LoopbackTcpServer() {
    Stop();
}

void LoopbackTcpServer::Stop() {
    // exchange lets only the first call go on; later calls, the destructor's among them, return at
    // once.
    if (stopping_.exchange(true)) {
        return;
    }
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Shutting a connection down wakes its thread from recv or send, so serve_ returns and the
        // join below can end.
        for (const int fd : connections_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Joined outside the lock because each ending thread takes mutex_ in Serve.
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void LoopbackTcpServer::AcceptLoop() {
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) {
                return;
            }
            continue;
        }
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            ++accepted_;
            ++openConnections_;
            connections_.push_back(fd);
            // Threads named in ended_ are moved to the back, taken out and joined after the lock
            // is released; they already recorded their end under mutex_, so those joins are short.
            const auto done =
                std::partition(threads_.begin(), threads_.end(), [this](const std::thread& thread) {
                    return std::find(ended_.begin(), ended_.end(), thread.get_id()) == ended_.end();
                });
            std::move(done, threads_.end(), std::back_inserter(ended));
            threads_.erase(done, threads_.end());
            ended_.clear();
            threads_.emplace_back([this, fd] { Serve(fd); });
        }
        for (std::thread& thread : ended) {
            thread.join();
        }
    }
}

void LoopbackTcpServer::Serve(int fd) {
    serve_(fd);
    std::lock_guard lock(mutex_);
    connections_.erase(std::find(connections_.begin(), connections_.end(), fd));
    ::close(fd);
    --openConnections_;
    // Recorded last, under the lock, so a thread is joined only once it no longer touches shared
    // state.
    ended_.push_back(std::this_thread::get_id());
}

// Polls in slices of at most 50 ms so a Stop is seen soon; data that arrives is read and dropped,
// and only a read of 0 or an error counts as the peer gone. With ms = 120 it polls 50, 50 and 20
// ms, then returns false.
bool LoopbackTcpServer::WaitForCloseOrStop(int fd, int ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (ms >= 0 && left <= 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready =
            ::poll(&entry, 1, ms >= 0 ? static_cast<int>(std::min<long>(left, 50)) : 50);
        if (ready > 0) {
            char scratch[4096];
            if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) {
                return true; // the peer closed the connection
            }
        }
    }
    return true;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            // A send interrupted by a signal is retried; MSG_NOSIGNAL turns a closed peer into an
            // error rather than SIGPIPE.
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace pv::testing_support
