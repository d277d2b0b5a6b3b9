#include "serve/tunnel_relay.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace pv::serve {

namespace {

using namespace asio::experimental::awaitable_operators;
using server::StreamSocket;
using WaitType = asio::socket_base::wait_type;

constexpr std::size_t kTlsChunk = 16 * 1024;
constexpr std::size_t kSpliceChunk = 64 * 1024;
// Copies in a row that never had to wait before a relay lets the others of its thread run.
constexpr int kCopiesBeforeYield = 16;

// How a one-way copy ended: its source ended (or failed), or its destination failed.
enum class CopyEnd {
    kSourceEnded,
    kDestinationFailed,
};

void Refresh(StreamSocket& from, StreamSocket& to, std::chrono::milliseconds idle) {
    from.SetDeadline(idle);
    to.SetDeadline(idle);
}

// Counts copies that did not wait; every kCopiesBeforeYield, the relay steps aside once.
class Turns {
public:
    asio::awaitable<void> Took() {
        if (++inARow_ >= kCopiesBeforeYield) {
            inARow_ = 0;
            const asio::any_io_executor executor = co_await asio::this_coro::executor;
            co_await asio::post(executor, asio::use_awaitable);
        }
    }
    void Waited() { inARow_ = 0; }

private:
    int inARow_ = 0;
};

// Over TLS: each read into a buffer of the relay's own, held while it waits.
asio::awaitable<CopyEnd> CopyThroughTls(StreamSocket& from, StreamSocket& to,
                                        std::chrono::milliseconds idle) {
    std::vector<char> buffer(kTlsChunk);
    for (;;) {
        const std::size_t got = co_await from.ReadSome(asio::buffer(buffer));
        if (got == 0) {
            co_return CopyEnd::kSourceEnded;
        }
        Refresh(from, to, idle);
        const std::string_view bytes(buffer.data(), got);
        const bool sent = co_await to.WriteAll(bytes);
        if (!sent) {
            co_return CopyEnd::kDestinationFailed;
        }
    }
}

// Plain TCP through memory: the relay waits holding nothing, reads into the thread's scratch,
// and writes what it can at once; only what the peer cannot take yet is kept aside.
asio::awaitable<CopyEnd> CopyThroughMemory(StreamSocket& from, StreamSocket& to,
                                           std::chrono::milliseconds idle, RelayScratch& scratch) {
    Turns turns;
    for (;;) {
        const std::optional<std::size_t> ready = from.ReadNow(asio::buffer(scratch.bytes));
        if (!ready) {
            // Awaited on the socket itself: an idle tunnel holds no frame for the wait.
            turns.Waited();
            asio::error_code error;
            co_await from.Socket().async_wait(WaitType::wait_read,
                                              asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                co_return CopyEnd::kSourceEnded;
            }
            continue;
        }
        if (*ready == 0) {
            co_return CopyEnd::kSourceEnded;
        }
        co_await turns.Took();
        const std::string_view bytes(scratch.bytes.data(), *ready);
        Refresh(from, to, idle);
        const bool sent = co_await WriteOut(to, bytes);
        if (!sent) {
            co_return CopyEnd::kDestinationFailed;
        }
    }
}

// A pipe's two ends, closed with it.
struct Pipe {
    Pipe() {
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
            ends[0] = ends[1] = -1;
        }
    }
    ~Pipe() {
        for (const int end : ends) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool Open() const { return ends[0] >= 0; }
    int ends[2];
};

// Plain TCP through a pipe: the kernel moves the bytes, which never enter this process.
asio::awaitable<CopyEnd> CopyBySplice(StreamSocket& from, StreamSocket& to,
                                      std::chrono::milliseconds idle, RelayScratch& scratch) {
    const Pipe pipe;
    if (!pipe.Open()) {
        const CopyEnd end = co_await CopyThroughMemory(from, to, idle, scratch);
        co_return end;
    }
    constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    Turns turns;
    for (;;) {
        const ssize_t got = ::splice(from.Socket().native_handle(), nullptr, pipe.ends[1], nullptr,
                                     kSpliceChunk, kFlags);
        if (got < 0 && errno == EAGAIN) {
            turns.Waited();
            const bool readable = co_await from.WaitUntil(WaitType::wait_read);
            if (!readable) {
                co_return CopyEnd::kSourceEnded;
            }
            continue;
        }
        if (got <= 0) {
            co_return CopyEnd::kSourceEnded;
        }
        from.CountMoved(static_cast<std::uint64_t>(got), 0);
        Refresh(from, to, idle);
        for (auto left = static_cast<std::size_t>(got); left > 0;) {
            const ssize_t sent =
                ::splice(pipe.ends[0], nullptr, to.Socket().native_handle(), nullptr, left, kFlags);
            if (sent < 0 && errno == EAGAIN) {
                turns.Waited();
                const bool writable = co_await to.WaitUntil(WaitType::wait_write);
                if (!writable) {
                    co_return CopyEnd::kDestinationFailed;
                }
                continue;
            }
            if (sent <= 0) {
                co_return CopyEnd::kDestinationFailed;
            }
            to.CountMoved(0, static_cast<std::uint64_t>(sent));
            left -= static_cast<std::size_t>(sent);
        }
        co_await turns.Took();
    }
}

// The copy for the two ends, started; not a coroutine itself, so that a tunnel holds no frame
// of its own for it.
asio::awaitable<CopyEnd> Copy(StreamSocket& from, StreamSocket& to, std::chrono::milliseconds idle,
                              TunnelCopy copy, RelayScratch& scratch) {
    if (!from.IsPlain() || !to.IsPlain()) {
        return CopyThroughTls(from, to, idle);
    }
    if (copy == TunnelCopy::kSplice) {
        return CopyBySplice(from, to, idle, scratch);
    }
    return CopyThroughMemory(from, to, idle, scratch);
}

asio::awaitable<void> RelayToUpstream(server::Connection& client, Upstream& upstream,
                                      std::chrono::milliseconds idle, TunnelCopy copy,
                                      RelayScratch& scratch) {
    const CopyEnd end = co_await Copy(client, upstream, idle, copy, scratch);
    if (end == CopyEnd::kDestinationFailed) {
        client.Close();
    } else if (client.IsOpen()) {
        upstream.ShutdownSend();
    } else {
        upstream.Close();
    }
}

asio::awaitable<void> RelayUpstreamToClient(server::Connection& client, Upstream& upstream,
                                            std::chrono::milliseconds idle, TunnelCopy copy,
                                            RelayScratch& scratch) {
    const CopyEnd end = co_await Copy(upstream, client, idle, copy, scratch);
    if (end == CopyEnd::kDestinationFailed) {
        upstream.Close();
    } else if (upstream.TimedOut()) {
        client.Close();
    } else {
        client.ShutdownSend();
    }
}

} // namespace

asio::awaitable<std::string_view> ReadNext(StreamSocket& from, RelayScratch& scratch,
                                           std::string& own) {
    if (!from.IsPlain()) {
        own.clear();
        const std::size_t got = co_await from.ReadInto(own, kTlsChunk);
        co_return std::string_view(own.data(), got);
    }
    for (;;) {
        const std::optional<std::size_t> got = from.ReadNow(asio::buffer(scratch.bytes));
        if (got) {
            co_return std::string_view(scratch.bytes.data(), *got);
        }
        const bool readable = co_await from.WaitUntil(WaitType::wait_read);
        if (!readable) {
            co_return std::string_view();
        }
    }
}

asio::awaitable<bool> WriteOut(StreamSocket& to, std::string_view bytes) {
    std::optional<std::size_t> sent;
    if (to.IsPlain()) {
        sent = to.WriteNow(asio::buffer(bytes));
        if (sent && *sent == 0) {
            co_return false;
        }
    }
    if (sent.value_or(0) == bytes.size()) {
        co_return true;
    }
    const std::string rest(bytes.substr(sent.value_or(0)));
    const bool written = co_await to.WriteAll(rest);
    co_return written;
}

asio::awaitable<void> RelayToClient(server::Connection& client, Upstream& upstream,
                                    std::chrono::milliseconds idle, RelayScratch& scratch) {
    co_await RelayUpstreamToClient(client, upstream, idle, TunnelCopy::kBuffered, scratch);
}

asio::awaitable<void> RelayBothWays(server::Connection& client, Upstream& upstream,
                                    std::chrono::milliseconds idle, TunnelCopy copy,
                                    RelayScratch& scratch) {
    co_await (RelayToUpstream(client, upstream, idle, copy, scratch) &&
              RelayUpstreamToClient(client, upstream, idle, copy, scratch));
    upstream.Close();
}

} // namespace pv::serve
