/*
 * Builds the state every gateway session shares and the TCP server that accepts clients, then
 * hands each accepted connection to a GatewaySession that lives only as long as that connection's
 * coroutine. The server's destructor closes the kept upstream connections first.
 */
#include "serve/gateway_server.h"

#include "serve/gateway_session.h"

namespace pv::serve {

GatewayShared::GatewayShared(const GatewayOptions& options, LiveSetSource& live)
    : options(options)
    , live(live)
    , picker(options.rotation)
    , kept(options.keptPerUpstream, options.keptIdle)
    , tries(live, picker, tls,
            TryLimits{.maxTries = options.maxTries,
                      .upstreamTimeout = options.upstreamTimeout,
                      .headTimeout = options.headTimeout,
                      .idleTimeout = options.idleTimeout},
            options.banRules, options.metrics, &kept) {
    // Certificates of https upstreams are not checked.
    tls.set_verify_mode(asio::ssl::verify_none);
}

// shared_ is built from options_, the moved-in copy, and keeps a reference to it. That only works
// because options_ is declared, and so initialized, before shared_.
GatewayServer::GatewayServer(GatewayOptions options, LiveSetSource& live)
    : options_(std::move(options))
    , shared_(std::make_unique<GatewayShared>(options_, live))
    , server_(std::make_unique<server::TcpServer>(
          options_.listen,
          server::ServerLimits{.maxConnections = options_.maxConnections,
                               .firstBytesTimeout = options_.headTimeout},
          [this](std::shared_ptr<server::Connection> connection) -> asio::awaitable<void> {
              // The session lives in the coroutine frame, so it is destroyed when Run returns.
              GatewaySession session(*shared_, std::move(connection));
              co_await session.Run();
          },
          "gateway")) {}

// The kept upstream connections are sockets of the server's loop: they close before it goes.
GatewayServer::~GatewayServer() {
    shared_->kept.CloseAll();
}

} // namespace pv::serve
