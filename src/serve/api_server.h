#pragma once

#include "metrics/metrics_page.h"
#include "serve/gateway_metrics.h"
#include "serve/live_set_source.h"
#include "server/listen_address.h"
#include "server/tcp_server.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace pv::serve {

struct ApiServerOptions {
    server::ListenAddress listen;
    // When not empty, every request must carry "Authorization: Bearer KEY".
    std::string key;
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds writeTimeout{10000};
    std::size_t maxConnections = 20000;
    // What GET /metrics answers; none: the path is not served.
    const metrics::MetricsPage* metrics = nullptr;
    // Only /metrics is served: a port for Prometheus alone.
    bool metricsOnly = false;
    // The gateway beside the API, when there is one (see ApiContext::gateway).
    GatewayMetrics* gateway = nullptr;
};

// The pool's HTTP API (see AnswerApiRequest) on one event loop: heads read within the judge
// page's limits, one request a connection, answers from the live set as last read.
class ApiServer {
public:
    ApiServer(ApiServerOptions options, LiveSetSource& live);
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // Where it listens and serves: Listen, then Serve on a thread of its own until Stop.
    server::TcpServer& Server() { return *server_; }
    const server::TcpServer& Server() const { return *server_; }

private:
    class Session;

    ApiServerOptions options_;
    LiveSetSource& live_;
    std::mt19937_64 random_; // the serving thread's alone
    std::unique_ptr<server::TcpServer> server_;
};

} // namespace pv::serve
