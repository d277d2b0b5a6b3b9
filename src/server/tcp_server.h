#pragma once

#include "server/listen_address.h"
#include "server/stream_socket.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pv::server {

class TcpServer;

// One accepted client: a socket with its deadline (see StreamSocket), which the server holds
// from the start, so that a client that says nothing holds no more than that.
class Connection final : public StreamSocket {
public:
    // `peer`: the address the connection came from, as its accept gave it.
    Connection(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer,
               TcpServer& server);
    ~Connection() override;

    // The client's address in its canonical spelling (an IPv4 client of a dual-stack
    // listener as IPv4), and its port.
    const std::string& PeerAddress() const { return peerAddress_; }
    unsigned PeerPort() const { return peerPort_; }

    // Whether the server may close this connection to make room for a new one: true from
    // the start, while the client has not yet said what it wants.
    void SetEvictable(bool evictable) { evictable_ = evictable; }
    bool Evictable() const { return evictable_ && IsOpen(); }

    // Ends the sending side, then reads and drops what the client still sends, for at most
    // `limit` and `maxBytes`: an answer that refused a head the client was still sending is
    // read before the close, rather than lost to a reset.
    asio::awaitable<void> Linger(std::chrono::milliseconds limit, std::size_t maxBytes);

private:
    friend class TcpServer;

    void OnClosed() override;

    TcpServer& server_;
    std::string peerAddress_;
    unsigned peerPort_ = 0;
    bool evictable_ = true;
    std::list<std::weak_ptr<Connection>>::iterator position_;
};

struct ServerLimits {
    // Connections held at most; fewer when the process may not open that many files.
    std::size_t maxConnections = 20000;
    // How long a new client may take to send its first bytes.
    std::chrono::milliseconds firstBytesTimeout{10000};
};

// A TCP server on one event loop: accepts clients and, once a client has sent its first
// bytes, runs a coroutine for it; a client that has said nothing holds no more than its
// socket and its deadline. At the connection limit, the evictable client that came first
// makes room, or the new one is refused.
class TcpServer {
public:
    using Handler = std::function<asio::awaitable<void>(std::shared_ptr<Connection>)>;

    // `name` says which server it is where an error is logged ("gateway").
    TcpServer(ListenAddress listen, ServerLimits limits, Handler handler,
              std::string name = "server");
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Opens the listening socket; false with a reason on failure.
    bool Listen(std::string& error);
    // The port listened on (the one the system chose when asked for 0).
    std::uint16_t Port() const { return port_; }
    // Serves on the calling thread until Stop; every connection is closed when it returns.
    void Serve();
    // Ends Serve; any thread, before or during it.
    void Stop();
    // Connections open now. Any thread.
    std::size_t OpenConnections() const { return open_.load(); }
    // Connections whose handler ended on an exception, since the start. Any thread.
    std::size_t HandlerErrors() const { return handlerErrors_.load(); }
    // The loop the handlers run on, for timers and posts of their own.
    asio::io_context& Context() { return context_; }

private:
    friend class Connection;

    asio::awaitable<void> AcceptLoop();
    void Start(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
    bool EvictFirstWaiting();
    void Closed();
    void CloseAll();
    // Counts a handler that ended on an exception and says so on standard error, at most
    // once a minute so that a flood of them cannot flood the log.
    void HandlerFailed(std::exception_ptr error);

    // Every open connection, in the order they came; evictable ones are closed from the
    // front. Before the loop: handlers it still holds when it goes end connections, which leave
    // this list and the count.
    std::list<std::weak_ptr<Connection>> connections_;
    std::atomic<std::size_t> open_{0};
    asio::io_context context_{1};
    asio::ip::tcp::acceptor acceptor_;
    ListenAddress listen_;
    ServerLimits limits_;
    Handler handler_;
    std::string name_;
    std::atomic<std::size_t> handlerErrors_{0};
    std::optional<std::chrono::steady_clock::time_point> lastErrorSaid_;
    std::size_t errorsUnsaid_ = 0;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
    // Wakes the accept loop when a connection ends after it ran out of descriptors.
    asio::steady_timer room_;
    bool waitingForRoom_ = false;
};

} // namespace pv::server
