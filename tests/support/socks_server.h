#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pv::testing_support {

// A SOCKS server on 127.0.0.1 and a free port, one thread per connection, for the kinds of
// SOCKS proxy no Debian package provides: a SOCKS4 and 4a one (the page's host by name), and
// hostile ones that go wrong in each step of the handshake. Stopping it (or destroying it)
// closes every connection and joins every thread.
class LoopbackSocksServer {
public:
    enum class Behaviour {
        kSocks4,           // SOCKS4 and 4a: connects where asked and relays
        kSilent,           // takes the connection and never answers
        kGarbage,          // answers the greeting with bytes no SOCKS version sends
        kCloseInHandshake, // answers half of the SOCKS5 greeting's reply, then closes
        kLoginThenSilent,  // SOCKS5: asks for a login, accepts any, then never connects
    };

    explicit LoopbackSocksServer(Behaviour behaviour);
    ~LoopbackSocksServer();
    LoopbackSocksServer(const LoopbackSocksServer&) = delete;
    LoopbackSocksServer& operator=(const LoopbackSocksServer&) = delete;

    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The host names SOCKS4a requests asked for, in order.
    std::vector<std::string> NamesAsked() const;
    // Connections accepted so far.
    int Accepted() const;
    void Stop();

private:
    void AcceptLoop();
    void Serve(int fd);
    void ServeSocks4(int fd);
    void ServeLoginThenSilent(int fd);
    // Keeps the connection until the peer closes it or the server stops.
    void HoldUntilClosed(int fd);

    Behaviour behaviour_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> namesAsked_;
    int accepted_ = 0;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

} // namespace pv::testing_support
