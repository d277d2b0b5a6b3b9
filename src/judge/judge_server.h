#pragma once

#include "server/listen_address.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace pv::server {
class TcpServer;
}

namespace pv::judge {

struct JudgeServerOptions {
    server::ListenAddress listen;
    // How long a client may take to send its request head, and to take the answer.
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds writeTimeout{10000};
    // Connections held at most; at the limit, the one that has waited longest for its head
    // makes room. Fewer when the process may not open that many files.
    std::size_t maxConnections = 20000;
};

// The judge page's server: answers each GET or HEAD with the page of JudgeEchoPage (plain
// text, not cached, connection closed after it), any other method with 405, a malformed head
// with 400 and one over the size limits with 431. One thread serves every client; what each
// connection holds is bounded by the head size limit, and time-outs cut off slow and idle
// clients, so thousands of hostile clients cannot stop it serving others.
class JudgeServer {
public:
    // `log`, when given, gets one line per answered request: client, request line, status,
    // body bytes.
    JudgeServer(JudgeServerOptions options, std::ostream* log);
    ~JudgeServer();
    JudgeServer(const JudgeServer&) = delete;
    JudgeServer& operator=(const JudgeServer&) = delete;

    // Opens the listening socket; false with a reason on failure.
    bool Listen(std::string& error);
    // The port listened on (the one the system chose when asked for 0).
    std::uint16_t Port() const;
    // Serves on the calling thread until Stop.
    void Serve();
    // Ends Serve; any thread, before or during it.
    void Stop();

    // Connections open now: a measure for tests. Any thread.
    std::size_t OpenConnections() const;

private:
    class Session;

    JudgeServerOptions options_;
    std::ostream* log_;
    std::string logBuffer_;
    std::unique_ptr<server::TcpServer> server_;
};

} // namespace pv::judge
