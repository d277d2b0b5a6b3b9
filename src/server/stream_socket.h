#pragma once

#include "server/deadline.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pv::server {

// A TCP connection, plain or over TLS, with a deadline: whatever it waits for, the connection
// closes once the deadline has passed, so that no peer holds a server's memory or descriptors
// for longer than its time allows. The one socket of every server: a client's connection, and
// a connection the gateway opens to an upstream proxy. Owned by a shared_ptr (the deadline's
// wait keeps it alive).
class StreamSocket : public std::enable_shared_from_this<StreamSocket> {
public:
    explicit StreamSocket(asio::ip::tcp::socket socket);
    virtual ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    asio::ip::tcp::socket& Socket() { return socket_; }

    // Closes the connection once `limit` has passed from now; replaces the deadline before.
    void SetDeadline(std::chrono::milliseconds limit);
    // Whether the deadline closed it.
    bool TimedOut() const { return timedOut_; }

    // What came, at most `buffer`'s size; 0 once the peer has closed, failed or is closed.
    asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer);
    // Appends what came, at most `most` bytes, to `received`; 0 as ReadSome. Over plain TCP it
    // holds no buffer while it waits, so idle peers cost little.
    asio::awaitable<std::size_t> ReadInto(std::string& received, std::size_t most);
    // As ReadInto, but the wait holds its buffer, and so costs no system call of its own (a
    // bare wait asks the kernel each time to watch the socket again): for bytes already on
    // their way (the answer to a request just sent), or a kept client's next request.
    asio::awaitable<std::size_t> ReadExpected(std::string& received, std::size_t most);
    // False when the peer is gone before all of `bytes` went out.
    asio::awaitable<bool> WriteAll(std::string_view bytes);
    // No more bytes go to the peer; what it sends may still be read.
    void ShutdownSend();
    void Close();
    bool IsOpen() const { return open_; }
    // For relays that move bytes themselves: whether the connection is plain TCP; without
    // waiting, what could be read now (nothing when a read would wait; 0 at the end or on an
    // error) and what could be written (nothing when a write would wait; 0 on an error);
    // a wait until the connection can be read or written (false once it is closed or
    // failed); and bytes moved past this object (splice(2)), counted as its own. Plain TCP
    // only.
    bool IsPlain() const { return tls_ == nullptr; }
    std::optional<std::size_t> ReadNow(asio::mutable_buffer buffer);
    std::optional<std::size_t> WriteNow(asio::const_buffer bytes);
    asio::awaitable<bool> WaitUntil(asio::socket_base::wait_type what);
    void CountMoved(std::uint64_t read, std::uint64_t written) {
        bytesRead_ += read;
        bytesWritten_ += written;
    }
    // The bytes read from the peer and written to it so far (over TLS: those inside it).
    std::uint64_t BytesRead() const { return bytesRead_; }
    std::uint64_t BytesWritten() const { return bytesWritten_; }

protected:
    // For a socket connected after the construction: reads as ReadInto makes them.
    void SetNonBlocking();
    // TLS from now on, over the socket; the handshake is the caller's.
    asio::ssl::stream<asio::ip::tcp::socket&>& StartTls(asio::ssl::context& context);
    // Called once, when the connection closes.
    virtual void OnClosed() {}

private:
    asio::ip::tcp::socket socket_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
    Deadline deadline_;
    bool open_ = true;
    bool timedOut_ = false;
    std::uint64_t bytesRead_ = 0;
    std::uint64_t bytesWritten_ = 0;
};

} // namespace pv::server
