#pragma once

#include "support/loopback_tcp_server.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pv::testing_support {

// A request as it arrived on the wire.
struct RecordedRequest {
    std::string requestLine;
    // Header lines in the order received, names as written.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The values of every header with this name (ASCII case ignored), in order.
    std::vector<std::string> Values(std::string_view name) const;
};

// How the server answers one request.
struct Reply {
    enum class Kind {
        kBytes,   // send `bytes`, then close
        kTrickle, // send `bytes` one at a time, `intervalMs` apart, then close
        kStall,   // send `bytes`, then keep the connection open without another byte
        kReset,   // send `bytes`, then close with a reset
        kEndless, // send `bytes`, then `repeated` over and over until the peer goes
    };
    Kind kind = Kind::kBytes;
    std::string bytes;
    int intervalMs = 0;
    std::string repeated;

    // A complete response with Content-Length and "Connection: close".
    static Reply Page(std::string body, std::string extraHeaders = {}, int status = 200,
                      std::string reason = "OK");
    static Reply Raw(std::string bytes) { return Reply{Kind::kBytes, std::move(bytes), 0, {}}; }
    static Reply Stall(std::string bytes = {}) {
        return Reply{Kind::kStall, std::move(bytes), 0, {}};
    }
    static Reply Reset(std::string bytes = {}) {
        return Reply{Kind::kReset, std::move(bytes), 0, {}};
    }
    static Reply Trickle(std::string bytes, int intervalMs) {
        return Reply{Kind::kTrickle, std::move(bytes), intervalMs, {}};
    }
    static Reply Endless(std::string bytes, std::string repeated) {
        return Reply{Kind::kEndless, std::move(bytes), 0, std::move(repeated)};
    }
};

// An HTTP/1.1 server on 127.0.0.1 and a free port, one thread per connection, for tests. It
// records every request and answers as the test's responder says. Stopping it (or
// destroying it) closes every connection and joins every thread.
class LoopbackHttpServer {
public:
    using Responder = std::function<Reply(const RecordedRequest&)>;

    explicit LoopbackHttpServer(Responder responder);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return server_.Port(); }
    std::string Url(const std::string& path = "/") const;
    std::vector<RecordedRequest> Requests() const;
    // Connections accepted and not yet closed by either side.
    int OpenConnections() const { return server_.OpenConnections(); }
    void Stop() { server_.Stop(); }

private:
    void Serve(int fd);

    Responder responder_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    // Last: it stops, and its connections end, before the members above go.
    LoopbackTcpServer server_{[this](int fd) { Serve(fd); }};
};

// A port on 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();

// A port on 127.0.0.1 that refuses every connection for as long as the object lives: it holds
// the port bound without listening, so no other server, in this process or another, can take
// it meanwhile and answer in its place (a port only found free can be).
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort();
    ~RefusingLoopbackPort();
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 (or ::1) held for a server program about to be started on it: bound
// without listening and with SO_REUSEADDR for as long as the object lives. The kernel hands
// neither bind(0) nor a client's connect() a port held so, so no other server, in this process
// or another, takes it between its choice and the program's listen (a port only found free can
// be taken, and a client then speaks to the wrong server); the program, which asks to reuse the
// address as servers do, can still listen on it.
class HeldLoopbackPort {
public:
    explicit HeldLoopbackPort(bool ipv6 = false);
    ~HeldLoopbackPort();
    HeldLoopbackPort(const HeldLoopbackPort&) = delete;
    HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;

    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Waits until something accepts connections on 127.0.0.1:port (or [::1]:port); false after
// `timeoutMs`.
bool WaitForListener(int port, int timeoutMs = 10000, bool ipv6 = false);

} // namespace pv::testing_support
