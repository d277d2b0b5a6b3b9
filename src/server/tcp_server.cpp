/*
 * Runs a TCP server on one io_context. Listen opens the acceptor, dual-stack when no host is
 * given, and Serve runs AcceptLoop, which hands each accepted socket to Start. Start puts the
 * Connection in connections_, sets its first-bytes deadline, and spawns the handler coroutine only
 * once the socket turns readable. A Connection's destructor removes it from the list through
 * position_, and its OnClosed lowers open_ and wakes an accept loop that ran out of descriptors.
 * At the connection limit, and when descriptors run out, EvictFirstWaiting closes the oldest
 * evictable connection to make room.
 */
#include "server/tcp_server.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <iostream>
#include <sys/resource.h>

namespace pv::server {

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors kept free of clients: the listener, the event loop, logs, a store.
constexpr std::size_t kSpareFiles = 16;
// The shortest gap between two error lines on standard error; errors inside it are only counted.
constexpr std::chrono::minutes kErrorLogGap{1};

// Raises the open-file limit to its hard limit; returns how many files may be open.
std::size_t RaiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        // When the limit cannot be read, the usual default of 1024 is assumed.
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // An unlimited limit is taken as 1 << 20, that is 1048576 files.
    return limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace

Connection::Connection(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer,
                       TcpServer& server)
    : StreamSocket(std::move(socket))
    , server_(server) {
    asio::ip::address address = peer.address();
    // A dual-stack listener reports an IPv4 client as a v4-mapped IPv6 address (::ffff:a.b.c.d);
    // converting it makes PeerAddress read a.b.c.d.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    peerAddress_ = address.to_string();
    peerPort_ = peer.port();
}

Connection::~Connection() {
    // Close runs first, so OnClosed still lowers the server's count. The erase uses the position_
    // that Start set right after inserting.
    Close();
    server_.connections_.erase(position_);
}

void Connection::OnClosed() {
    server_.Closed();
}

asio::awaitable<void> Connection::Linger(std::chrono::milliseconds limit, std::size_t maxBytes) {
    asio::error_code error;
    // A raw shutdown of the sending side; if it fails, the peer is already gone and nothing is
    // drained.
    Socket().shutdown(asio::ip::tcp::socket::shutdown_send, error);
    if (error) {
        co_return;
    }
    SetDeadline(limit);
    char chunk[4096];
    std::size_t drained = 0;
    // Ends when ReadSome gives 0 (peer closed, error, or the deadline closed the socket) or once
    // more than `maxBytes` have come, which can be up to one chunk past it.
    while (drained <= maxBytes) {
        const std::size_t got = co_await ReadSome(asio::buffer(chunk));
        if (got == 0) {
            break;
        }
        drained += got;
    }
}

TcpServer::TcpServer(ListenAddress listen, ServerLimits limits, Handler handler, std::string name)
    : acceptor_(context_)
    , listen_(std::move(listen))
    , limits_(limits)
    , handler_(std::move(handler))
    , name_(std::move(name))
    , room_(context_) {}

TcpServer::~TcpServer() {
    CloseAll();
}

bool TcpServer::Listen(std::string& error) {
    const std::size_t files = RaiseFileLimit();
    // Keeps 16 descriptors spare when more than 32 may be open, and otherwise allows just 1: with
    // 1024 files, at most 1008 connections.
    limits_.maxConnections = std::max<std::size_t>(
        1, std::min(limits_.maxConnections, files > kSpareFiles * 2 ? files - kSpareFiles : 1));
    asio::error_code failure;
    asio::ip::tcp::endpoint endpoint;
    if (listen_.host.empty()) {
        // No host: the IPv6 wildcard, made dual-stack further down by turning v6_only off.
        endpoint = asio::ip::tcp::endpoint(asio::ip::tcp::v6(), listen_.port);
    } else {
        const asio::ip::address address = asio::ip::make_address(listen_.host, failure);
        if (failure) {
            error = "not an address: " + listen_.host;
            return false;
        }
        endpoint = asio::ip::tcp::endpoint(address, listen_.port);
    }
    acceptor_.open(endpoint.protocol(), failure);
    if (failure && listen_.host.empty()) {
        // No IPv6 on this machine: every IPv4 address instead.
        endpoint = asio::ip::tcp::endpoint(asio::ip::tcp::v4(), listen_.port);
        acceptor_.open(endpoint.protocol(), failure);
    }
    if (failure) {
        error = "cannot make a socket: " + failure.message();
        return false;
    }
    // Errors from these two options are overwritten by bind's result, so neither stops the
    // listening.
    acceptor_.set_option(asio::socket_base::reuse_address(true), failure);
    if (endpoint.protocol() == asio::ip::tcp::v6() && listen_.host.empty()) {
        acceptor_.set_option(asio::ip::v6_only(false), failure);
    }
    acceptor_.bind(endpoint, failure);
    if (!failure) {
        acceptor_.listen(asio::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        error = "cannot listen: " + failure.message();
        acceptor_.close(failure);
        return false;
    }
    // Read back from the socket, so a request for port 0 yields the port the system chose.
    port_ = acceptor_.local_endpoint(failure).port();
    return true;
}

void TcpServer::Serve() {
    // A Stop that came before Serve has set stopped_, so Serve returns at once.
    if (!acceptor_.is_open() || stopped_.load()) {
        return;
    }
    // An exception escaping the accept loop is dropped.
    asio::co_spawn(context_, AcceptLoop(), [](std::exception_ptr) {});
    context_.run();
    // What the handlers still wait for ends at once, cancelled, and they end with it.
    CloseAll();
    // After run ends, restart and poll run the completions that CloseAll's cancellations queued,
    // until none is ready, so the handlers finish before Serve returns.
    context_.restart();
    while (context_.poll() > 0) {
    }
}

void TcpServer::Stop() {
    stopped_.store(true);
    // The real work is posted so the acceptor, the timer and the connections are touched only on
    // the loop's thread; stopped_ covers a Serve that has not started yet.
    asio::post(context_, [this] {
        asio::error_code ignored;
        acceptor_.close(ignored);
        room_.cancel();
        CloseAll();
        context_.stop();
    });
}

asio::awaitable<void> TcpServer::AcceptLoop() {
    while (acceptor_.is_open()) {
        asio::error_code error;
        // The peer's address as accept gives it: asking the socket would cost a system call.
        asio::ip::tcp::endpoint peer;
        asio::ip::tcp::socket socket = co_await acceptor_.async_accept(
            context_, peer, asio::redirect_error(asio::use_awaitable, error));
        // Out of descriptors: close the oldest evictable connection, or sleep on room_ until
        // Closed cancels it.
        if (error == asio::error::no_descriptors) {
            if (!EvictFirstWaiting()) {
                // Nothing to make room with: wait for a connection to end.
                waitingForRoom_ = true;
                // Expiring at the end of time, the timer wakes only when cancelled.
                room_.expires_at(Clock::time_point::max());
                co_await room_.async_wait(asio::redirect_error(asio::use_awaitable, error));
                waitingForRoom_ = false;
            }
            continue;
        }
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) {
            break;
        }
        if (error) {
            continue;
        }
        // At the limit with nothing to evict, the socket is destroyed with this iteration and the
        // client refused.
        if (open_.load() >= limits_.maxConnections && !EvictFirstWaiting()) {
            continue; // the socket closes as it goes
        }
        Start(std::move(socket), peer);
    }
}

void TcpServer::Start(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer) {
    asio::error_code ignored;
    // Small answers go out without Nagle's delay; a failure to set it is ignored.
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), peer, *this);
    connections_.push_back(connection);
    // The list position lets the destructor erase the entry without a search.
    connection->position_ = std::prev(connections_.end());
    open_.fetch_add(1);
    // The wait's callback holds a shared_ptr, so the connection lives until its first bytes arrive
    // or the deadline closes it.
    connection->SetDeadline(limits_.firstBytesTimeout);
    connection->Socket().async_wait(
        asio::ip::tcp::socket::wait_read, [this, connection](const asio::error_code& error) {
            // Closing the socket at the deadline ends the wait with an error, which lands here.
            if (error || !connection->IsOpen()) {
                connection->Close();
                return;
            }
            asio::co_spawn(context_, handler_(connection),
                           [this, connection](std::exception_ptr error) {
                               // The handler's connection is closed whether it returned or threw.
                               connection->Close();
                               if (error) {
                                   HandlerFailed(error);
                               }
                           });
        });
}

void TcpServer::HandlerFailed(std::exception_ptr error) {
    handlerErrors_.fetch_add(1);
    const Clock::time_point now = Clock::now();
    // Within a minute of the last error line, the error is only counted, to be reported with the
    // next line.
    if (lastErrorSaid_ && now - *lastErrorSaid_ < kErrorLogGap) {
        ++errorsUnsaid_;
        return;
    }
    std::string what = "an exception of no known type";
    try {
        // Rethrowing is how the exception's message is recovered from the exception_ptr.
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        what = thrown.what();
    } catch (...) {
    }
    std::cerr << "proxy-verifier-cli: " << name_ << ": a connection ended on an error: " << what;
    if (errorsUnsaid_ > 0) {
        std::cerr << " (and " << errorsUnsaid_ << " more since the last one told)";
    }
    std::cerr << '\n' << std::flush;
    lastErrorSaid_ = now;
    errorsUnsaid_ = 0;
}

bool TcpServer::EvictFirstWaiting() {
    // The list is in arrival order, so the first evictable entry is the oldest such client.
    for (const std::weak_ptr<Connection>& held : connections_) {
        if (const std::shared_ptr<Connection> connection = held.lock();
            connection && connection->Evictable()) {
            connection->Close();
            return true;
        }
    }
    return false;
}

void TcpServer::Closed() {
    open_.fetch_sub(1);
    // room_ is cancelled only while the accept loop sleeps on it.
    if (waitingForRoom_) {
        room_.cancel();
    }
}

void TcpServer::CloseAll() {
    // Owners are taken first: Close can release the last other owner of a connection, and its
    // destructor erases it from connections_. Holding them all keeps the list unchanged while it
    // is walked.
    std::vector<std::shared_ptr<Connection>> open;
    for (const std::weak_ptr<Connection>& held : connections_) {
        if (std::shared_ptr<Connection> connection = held.lock()) {
            open.push_back(std::move(connection));
        }
    }
    for (const std::shared_ptr<Connection>& connection : open) {
        connection->Close();
    }
}

} // namespace pv::server
