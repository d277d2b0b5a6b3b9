#pragma once

#include "serve/live_set.h"
#include "serve/upstream_outcome.h"
#include "server/stream_socket.h"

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

// A connection to an upstream proxy: plain TCP, or TLS to an https proxy, with its deadline
// (see server::StreamSocket).
class Upstream final : public server::StreamSocket {
public:
    Upstream(const asio::any_io_executor& executor, asio::ssl::context& tls);

    // Connects to `proxy` (and for an https proxy, speaks TLS to it).
    asio::awaitable<UpstreamOutcome> Connect(const LiveProxy& proxy);
    // Asks a connected proxy for a tunnel to host:port: CONNECT for http and https proxies,
    // the SOCKS handshake for the others. Bytes the proxy sent after its answer go to `early`.
    asio::awaitable<UpstreamOutcome> OpenTunnel(const LiveProxy& proxy, const std::string& host,
                                                std::uint16_t port, std::string& early);

    // A kept connection taken for another request: its bytes count from here.
    void MarkTaken() {
        readAtTake_ = BytesRead();
        writtenAtTake_ = BytesWritten();
    }
    std::uint64_t ReadSinceTaken() const { return BytesRead() - readAtTake_; }
    std::uint64_t WrittenSinceTaken() const { return BytesWritten() - writtenAtTake_; }

private:
    asio::awaitable<UpstreamOutcome> Socks4(const LiveProxy& proxy, const std::string& host,
                                            std::uint16_t port, bool byName);
    asio::awaitable<UpstreamOutcome> Socks5(const LiveProxy& proxy, const std::string& host,
                                            std::uint16_t port);
    asio::awaitable<bool> ReadExactly(std::string& into, std::size_t count);
    // A handshake that ended early: silent past the deadline, or closed by the proxy.
    UpstreamOutcome Silent(std::string_view timedOut, std::string_view closed) const;

    asio::ssl::context& tlsContext_;
    std::uint64_t readAtTake_ = 0;
    std::uint64_t writtenAtTake_ = 0;
};

} // namespace pv::serve
