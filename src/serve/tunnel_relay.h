#pragma once

#include "serve/upstream.h"
#include "server/stream_socket.h"
#include "server/tcp_server.h"

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace pv::serve {

// How a tunnel's bytes go from one socket to the other between two plain TCP connections:
// read into memory and written out, or moved by the kernel through a pipe (splice(2)). TLS
// connections always go through memory.
enum class TunnelCopy {
    kBuffered,
    kSplice,
};

// The memory a relay reads into: one for all the relays of a thread, as none holds it while
// it waits. What a peer cannot take at once is kept aside by its own relay.
struct RelayScratch {
    std::vector<char> bytes = std::vector<char>(64 * 1024);
};

// What `from` gives at its next read, waited for holding no buffer: in the thread's scratch
// over plain TCP, in `own` over TLS; empty once it ended or failed. Good until the next wait.
asio::awaitable<std::string_view> ReadNext(server::StreamSocket& from, RelayScratch& scratch,
                                           std::string& own);
// Writes `bytes` to `to`: what it takes at once straight away, and only the rest kept aside
// while it waits, so that `bytes` may lie in the thread's scratch. False when `to` failed.
asio::awaitable<bool> WriteOut(server::StreamSocket& to, std::string_view bytes);

// Bytes both ways between a client and its upstream until both sides have ended, or either
// fails, or neither sends for `idle`. An end on one side is passed on as a half close.
asio::awaitable<void> RelayBothWays(server::Connection& client, Upstream& upstream,
                                    std::chrono::milliseconds idle, TunnelCopy copy,
                                    RelayScratch& scratch);

// The upstream's bytes to the client until the upstream ends (a half close to the client),
// fails, or sends nothing for `idle` (the client is closed: it must not take a cut answer as
// whole).
asio::awaitable<void> RelayToClient(server::Connection& client, Upstream& upstream,
                                    std::chrono::milliseconds idle, RelayScratch& scratch);

} // namespace pv::serve
