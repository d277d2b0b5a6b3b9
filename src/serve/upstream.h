#pragma once

#include "serve/live_set.h"
#include "serve/upstream_outcome.h"
#include "server/deadline.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace pv::serve {

// A connection to an upstream proxy: plain TCP, or TLS to an https proxy. A deadline closes
// it once passed, whatever it waits for.
class Upstream : public std::enable_shared_from_this<Upstream> {
public:
    Upstream(const asio::any_io_executor& executor, asio::ssl::context& tls);
    ~Upstream();
    Upstream(const Upstream&) = delete;
    Upstream& operator=(const Upstream&) = delete;

    // Connects to `proxy` (and for an https proxy, speaks TLS to it).
    asio::awaitable<UpstreamOutcome> Connect(const LiveProxy& proxy);
    // Asks a connected proxy for a tunnel to host:port: CONNECT for http and https proxies,
    // the SOCKS handshake for the others. Bytes the proxy sent after its answer go to `early`.
    asio::awaitable<UpstreamOutcome> OpenTunnel(const LiveProxy& proxy, const std::string& host,
                                                std::uint16_t port, std::string& early);

    // What came, at most the buffer's size; 0 once the proxy closed, failed or is closed.
    asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer);
    // Appends what came, at most `most` bytes; 0 as ReadSome.
    asio::awaitable<std::size_t> ReadInto(std::string& received, std::size_t most);
    asio::awaitable<bool> WriteAll(std::string_view bytes);
    // No more bytes go to the proxy; what it sends may still be read.
    void ShutdownSend();

    // Closes the connection once `limit` has passed from now; replaces the deadline before.
    void SetDeadline(std::chrono::milliseconds limit);
    void Close();
    bool TimedOut() const { return timedOut_; }

private:
    asio::awaitable<UpstreamOutcome> Socks4(const LiveProxy& proxy, const std::string& host,
                                            std::uint16_t port, bool byName);
    asio::awaitable<UpstreamOutcome> Socks5(const LiveProxy& proxy, const std::string& host,
                                            std::uint16_t port);
    asio::awaitable<bool> ReadExactly(std::string& into, std::size_t count);
    // A handshake that ended early: silent past the deadline, or closed by the proxy.
    UpstreamOutcome Silent(std::string_view timedOut, std::string_view closed) const;

    asio::ip::tcp::socket socket_;
    asio::ssl::context& tlsContext_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
    server::Deadline deadline_;
    bool open_ = true;
    bool timedOut_ = false;
};

} // namespace pv::serve
