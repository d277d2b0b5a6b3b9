#include "serve/tunnel_relay.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <vector>

namespace pv::serve {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kRelayChunk = 8 * 1024;

asio::awaitable<void> RelayToUpstream(server::Connection& client, Upstream& upstream,
                                      std::chrono::milliseconds idle) {
    std::vector<char> buffer(kRelayChunk);
    for (;;) {
        const std::size_t got = co_await client.ReadSome(asio::buffer(buffer));
        if (got == 0) {
            break;
        }
        client.SetDeadline(idle);
        upstream.SetDeadline(idle);
        const bool sent = co_await upstream.WriteAll(std::string_view(buffer.data(), got));
        if (!sent) {
            client.Close();
            co_return;
        }
    }
    if (client.IsOpen()) {
        upstream.ShutdownSend();
    } else {
        upstream.Close();
    }
}

} // namespace

asio::awaitable<void> RelayToClient(server::Connection& client, Upstream& upstream,
                                    std::chrono::milliseconds idle) {
    std::vector<char> buffer(kRelayChunk);
    for (;;) {
        const std::size_t got = co_await upstream.ReadSome(asio::buffer(buffer));
        if (got == 0) {
            break;
        }
        client.SetDeadline(idle);
        upstream.SetDeadline(idle);
        const bool sent = co_await client.WriteAll(std::string_view(buffer.data(), got));
        if (!sent) {
            upstream.Close();
            co_return;
        }
    }
    if (upstream.TimedOut()) {
        client.Close();
    } else {
        client.ShutdownSend();
    }
}

asio::awaitable<void> RelayBothWays(server::Connection& client, Upstream& upstream,
                                    std::chrono::milliseconds idle) {
    co_await (RelayToUpstream(client, upstream, idle) && RelayToClient(client, upstream, idle));
    upstream.Close();
}

} // namespace pv::serve
