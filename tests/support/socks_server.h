#pragma once

#include "support/loopback_tcp_server.h"

#include <mutex>
#include <string>
#include <vector>

namespace pv::testing_support {

// A SOCKS server on 127.0.0.1 and a free port, one thread per connection, for the kinds of
// SOCKS proxy no Debian package provides: a SOCKS4 and 4a one (the page's host by name), and
// hostile ones that go wrong in each step of the handshake. Destroying it closes every
// connection and joins every thread.
class LoopbackSocksServer {
public:
    enum class Behaviour {
        kSocks4,           // SOCKS4 and 4a: connects where asked and relays
        kSilent,           // takes the connection and never answers
        kGarbage,          // answers the greeting with bytes no SOCKS version sends
        kCloseInHandshake, // answers half of the SOCKS5 greeting's reply, then closes
        kLoginThenSilent,  // SOCKS5: asks for a login, accepts any, then never connects
    };

    explicit LoopbackSocksServer(Behaviour behaviour)
        : behaviour_(behaviour) {}
    LoopbackSocksServer(const LoopbackSocksServer&) = delete;
    LoopbackSocksServer& operator=(const LoopbackSocksServer&) = delete;

    int Port() const { return server_.Port(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }
    // The host names SOCKS4a requests asked for, in order.
    std::vector<std::string> NamesAsked() const;
    // Connections accepted so far.
    int Accepted() const { return server_.Accepted(); }

private:
    void Serve(int fd);
    void ServeSocks4(int fd);
    void ServeLoginThenSilent(int fd);

    Behaviour behaviour_;
    mutable std::mutex mutex_;
    std::vector<std::string> namesAsked_;
    // Last: it stops, and its connections end, before the members above go.
    LoopbackTcpServer server_{[this](int fd) { Serve(fd); }};
};

} // namespace pv::testing_support
