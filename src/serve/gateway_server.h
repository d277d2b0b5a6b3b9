#pragma once

#include "serve/access_log.h"
#include "serve/gateway_metrics.h"
#include "serve/live_set_source.h"
#include "serve/site_answer.h"
#include "serve/tunnel_relay.h"
#include "serve/upstream_picker.h"
#include "server/listen_address.h"
#include "server/tcp_server.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pv::serve {

struct GatewayOptions {
    server::ListenAddress listen;
    // When not empty, every client must log in as one of these (user, password).
    std::vector<std::pair<std::string, std::string>> logins;
    RotationSettings rotation;
    int maxTries = 3;
    // How long one upstream may take to connect, shake hands and, for plain HTTP, answer.
    std::chrono::milliseconds upstreamTimeout{10000};
    // A tunnel with no byte either way for this long ends.
    std::chrono::milliseconds idleTimeout{5 * 60 * 1000};
    std::chrono::milliseconds headTimeout{10000};
    // How long a client's connection may wait, open, for its next plain request, and how
    // many requests it may carry.
    std::chrono::milliseconds clientIdle{60000};
    int maxRequestsPerConnection = 1000;
    // Idle connections kept to each HTTP upstream for the next plain request, and for how
    // long.
    std::size_t keptPerUpstream = 8;
    std::chrono::milliseconds keptIdle{30000};
    // Whether requests and answers going through carry "Via: 1.x proxy-verifier".
    bool via = true;
    // How tunnels between plain TCP connections move their bytes.
    TunnelCopy tunnelCopy = TunnelCopy::kBuffered;
    std::size_t maxConnections = 20000;
    // Off loopback, destinations on the gateway's own machine or link (localhost, loopback,
    // unspecified and link-local addresses) are refused unless the operator allows them.
    bool refuseLocalDestinations = false;
    // Which plain answers ban their upstream at the site: the next upstream is tried.
    site_answer::BanRules banRules;
    // A plain request without a login is answered 407 with a Basic challenge, for clients
    // that send their login only when asked; without logins, any login is then taken.
    bool askLogin = false;
    // The names of the check profiles a client may choose.
    std::vector<std::string> profiles;
    // Where each request is counted and logged; none: not counted, not logged.
    GatewayMetrics* metrics = nullptr;
    AccessLog* accessLog = nullptr;
};

struct GatewayShared;

// One port that speaks HTTP proxy (absolute-form requests and CONNECT) and SOCKS5, told apart
// by the first byte, and sends each request or tunnel out through a live proxy of the pool.
// An upstream that fails before the client got a byte is replaced by the next, up to
// maxTries; every upstream's outcome goes to the pool. HTTPS is tunnelled, never opened. A
// client's connection carries plain request after plain request, each routed on its own.
class GatewayServer {
public:
    GatewayServer(GatewayOptions options, LiveSetSource& live);
    ~GatewayServer();
    GatewayServer(const GatewayServer&) = delete;
    GatewayServer& operator=(const GatewayServer&) = delete;

    // Where it listens and serves: Listen, then Serve on a thread of its own until Stop.
    server::TcpServer& Server() { return *server_; }
    const server::TcpServer& Server() const { return *server_; }

private:
    GatewayOptions options_;
    std::unique_ptr<GatewayShared> shared_;
    std::unique_ptr<server::TcpServer> server_;
};

} // namespace pv::serve
