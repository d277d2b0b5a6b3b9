/*
 * Implements StreamSocket: one TCP socket, wrapped by a TLS stream once StartTls has run, with a
 * Deadline whose expiry marks the socket timed out and closes it. Reads and writes go through the
 * TLS stream when there is one and straight to the socket otherwise, and each adds the bytes it
 * moved to the read or written count. Close runs its body at most once: it clears open_, closes
 * the socket, cancels the deadline and calls OnClosed. Every operation checks open_ first and
 * answers 0, nothing or false once it is cleared.
 */
#include "server/stream_socket.h"

#include <algorithm>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace pv::server {

namespace {

constexpr std::size_t kReadChunk = 4096;

} // namespace

StreamSocket::StreamSocket(asio::ip::tcp::socket socket)
    : socket_(std::move(socket))
    , deadline_(socket_.get_executor(), [this] {
        timedOut_ = true;
        Close();
    }) {
    // A socket not yet opened, to be connected later, stays blocking until the subclass calls
    // SetNonBlocking.
    if (socket_.is_open()) {
        SetNonBlocking();
    }
}

void StreamSocket::SetNonBlocking() {
    // ReadInto's read must never wait: it waits for the socket to be readable instead.
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);
}

// The socket closes as it goes; OnClosed is the owner's to call from its own destructor.
StreamSocket::~StreamSocket() = default;

void StreamSocket::SetDeadline(std::chrono::milliseconds limit) {
    // shared_from_this needs the object to be owned by a shared_ptr already; called from a
    // constructor it throws bad_weak_ptr. Once closed, no new deadline is set.
    if (open_) {
        deadline_.Set(limit, shared_from_this());
    }
}

asio::ssl::stream<asio::ip::tcp::socket&>& StreamSocket::StartTls(asio::ssl::context& context) {
    // The TLS stream keeps a reference to socket_. tls_ is declared after socket_, so it is
    // destroyed first.
    tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket_, context);
    return *tls_;
}

asio::awaitable<std::size_t> StreamSocket::ReadSome(asio::mutable_buffer buffer) {
    if (!open_) {
        co_return 0;
    }
    asio::error_code error;
    std::size_t got = 0;
    if (tls_) {
        got = co_await tls_->async_read_some(buffer,
                                             asio::redirect_error(asio::use_awaitable, error));
    } else {
        got = co_await socket_.async_read_some(buffer,
                                               asio::redirect_error(asio::use_awaitable, error));
    }
    // Any error, the end of the stream among them, counts as 0 bytes, and a count that came with
    // an error is dropped.
    got = error ? 0 : got;
    bytesRead_ += got;
    co_return got;
}

asio::awaitable<std::size_t> StreamSocket::ReadInto(std::string& received, std::size_t most) {
    // Over TLS the bytes pass through a stack chunk of at most 4096 bytes and are appended; the
    // wait-then-read path below works on the raw socket and is used only without TLS.
    if (tls_) {
        char chunk[kReadChunk];
        const asio::mutable_buffer into = asio::buffer(chunk, std::min(most, sizeof chunk));
        const std::size_t got = co_await ReadSome(into);
        received.append(chunk, got);
        co_return got;
    }
    asio::error_code error;
    for (;;) {
        if (!open_ || most == 0) {
            co_return 0;
        }
        const std::size_t before = received.size();
        // The string grows by at most 4096 bytes, the read goes straight into the new tail, and
        // the string shrinks back to what arrived: with 100 bytes held, `most` 10000 and 300 bytes
        // read, it grows to 4196 and ends at 400.
        received.resize(before + std::min(most, kReadChunk));
        const std::size_t got = socket_.read_some(
            asio::buffer(received.data() + before, received.size() - before), error);
        received.resize(before + (error ? 0 : got));
        // would_block means nothing has arrived yet: the tail has already been cut back, so the
        // loop waits for readability and tries again. Every other result, an error or a read, ends
        // the call.
        if (error != asio::error::would_block) {
            bytesRead_ += error ? 0 : got;
            co_return error ? 0 : got;
        }
        co_await socket_.async_wait(asio::ip::tcp::socket::wait_read,
                                    asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_return 0;
        }
    }
}

asio::awaitable<std::size_t> StreamSocket::ReadExpected(std::string& received, std::size_t most) {
    if (!open_ || most == 0) {
        co_return 0;
    }
    const std::size_t before = received.size();
    // Unlike ReadInto, the grown tail stays in place while the read is awaited.
    received.resize(before + std::min(most, kReadChunk));
    const std::size_t got =
        co_await ReadSome(asio::buffer(received.data() + before, received.size() - before));
    // On an error ReadSome gives 0, so the string returns to its former size.
    received.resize(before + got);
    co_return got;
}

asio::awaitable<bool> StreamSocket::WriteAll(std::string_view bytes) {
    if (!open_) {
        co_return false;
    }
    asio::error_code error;
    std::size_t sent = 0;
    if (tls_) {
        sent = co_await asio::async_write(*tls_, asio::buffer(bytes.data(), bytes.size()),
                                          asio::redirect_error(asio::use_awaitable, error));
    } else {
        sent = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                                          asio::redirect_error(asio::use_awaitable, error));
    }
    // Bytes sent before an error ended the write are still counted.
    bytesWritten_ += sent;
    co_return !error;
}

std::optional<std::size_t> StreamSocket::ReadNow(asio::mutable_buffer buffer) {
    if (!open_) {
        return 0;
    }
    asio::error_code error;
    const std::size_t got = socket_.read_some(buffer, error);
    // nullopt lets the caller wait with WaitUntil. These calls use socket_ directly, bypassing any
    // TLS stream.
    if (error == asio::error::would_block) {
        return std::nullopt;
    }
    bytesRead_ += error ? 0 : got;
    return error ? 0 : got;
}

std::optional<std::size_t> StreamSocket::WriteNow(asio::const_buffer bytes) {
    if (!open_) {
        return 0;
    }
    asio::error_code error;
    const std::size_t sent = socket_.write_some(bytes, error);
    if (error == asio::error::would_block) {
        return std::nullopt;
    }
    bytesWritten_ += error ? 0 : sent;
    return error ? 0 : sent;
}

asio::awaitable<bool> StreamSocket::WaitUntil(asio::socket_base::wait_type what) {
    if (!open_) {
        co_return false;
    }
    asio::error_code error;
    co_await socket_.async_wait(what, asio::redirect_error(asio::use_awaitable, error));
    // open_ is checked again because the deadline or another coroutine may have closed the
    // connection during the wait.
    co_return !error && open_;
}

void StreamSocket::ShutdownSend() {
    asio::error_code ignored;
    if (!tls_) {
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
    // Over TLS a half close would need a close_notify the other side may take as the end of
    // everything: the direction simply stays open until the connection ends.
}

void StreamSocket::Close() {
    if (!open_) {
        return;
    }
    // open_ is cleared first, so a Close reached again from OnClosed or from the deadline returns
    // at once.
    open_ = false;
    asio::error_code ignored;
    socket_.close(ignored);
    // Cancelled here so that a deadline set earlier cannot fire after the close.
    deadline_.Cancel();
    OnClosed();
}

} // namespace pv::server
