#pragma once

#include "serve/upstream.h"
#include "server/tcp_server.h"

#include <asio/awaitable.hpp>
#include <chrono>

namespace pv::serve {

// Bytes both ways between a client and its upstream until both sides have ended, or either
// fails, or neither sends for `idle`. An end on one side is passed on as a half close.
asio::awaitable<void> RelayBothWays(server::Connection& client, Upstream& upstream,
                                    std::chrono::milliseconds idle);

// The upstream's bytes to the client until the upstream ends (a half close to the client),
// fails, or sends nothing for `idle` (the client is closed: it must not take a cut answer as
// whole).
asio::awaitable<void> RelayToClient(server::Connection& client, Upstream& upstream,
                                    std::chrono::milliseconds idle);

} // namespace pv::serve
