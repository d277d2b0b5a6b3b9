#pragma once

#include "server/listen_address.h"
#include "server/tcp_server.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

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

    // Where it listens and serves: Listen, then Serve on a thread of its own until Stop.
    server::TcpServer& Server() { return *server_; }
    const server::TcpServer& Server() const { return *server_; }

private:
    class Session;

    JudgeServerOptions options_;
    std::ostream* log_;
    std::string logBuffer_;
    std::unique_ptr<server::TcpServer> server_;
};

} // namespace pv::judge
