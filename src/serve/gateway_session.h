#pragma once

#include "serve/client_choices.h"
#include "serve/gateway_record.h"
#include "serve/gateway_server.h"
#include "serve/upstream_pool.h"
#include "serve/upstream_tries.h"
#include "server/http_head.h"
#include "server/tcp_server.h"

#include <asio/awaitable.hpp>
#include <asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pv::serve {

// What every session of the gateway shares: the rotation, TLS toward https proxies, the kept
// upstream connections and the tries through the pool. The gateway's one thread alone uses
// them.
struct GatewayShared {
    GatewayShared(const GatewayOptions& options, LiveSetSource& live);

    const GatewayOptions& options;
    LiveSetSource& live;
    UpstreamPicker picker;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    UpstreamPool kept;
    UpstreamTries tries;
    RelayScratch scratch;
};

// One client's connection: what it asks for, the upstreams tried for it, the bytes relayed
// both ways; each request on it counted and logged on its own.
class GatewaySession {
public:
    GatewaySession(GatewayShared& shared, std::shared_ptr<server::Connection> client);
    ~GatewaySession();
    GatewaySession(const GatewaySession&) = delete;
    GatewaySession& operator=(const GatewaySession&) = delete;

    asio::awaitable<void> Run();

private:
    // HTTP (gateway_http_session.cpp): plain requests one after another, or one CONNECT.
    asio::awaitable<void> Http(std::string received);
    // Serves the request `received` begins with; true when the connection is to carry the
    // next, whose first bytes `received` then holds. A CONNECT leaves its way in tunnel_ and
    // the tunnel's first bytes in `received`.
    asio::awaitable<bool> ServeRequest(std::string& received, bool lastAllowed);
    asio::awaitable<void> Tunnel(OpenedWay& way, const std::string& rest);
    // How a client's connection goes on after an answer: kept for its next request; closed at
    // once (it asked for the end and sent nothing more); or ended in stages (EndClient).
    enum class ClientEnd { kKept, kSaidClose, kLinger };
    // Passes the upstream's answer to a plain request on, exactly as far as its framing
    // goes; true when the client's connection stays open.
    asio::awaitable<bool> PassAnswer(OpenedWay& way, const server::RequestHead& request,
                                     ClientEnd clientEnd, bool webSocket, const std::string& rest);

    // SOCKS5 (gateway_socks5_session.cpp).
    asio::awaitable<void> Socks5(std::string received);
    template <typename Message>
    asio::awaitable<bool> ReadSocks(std::string& received, Message& message,
                                    Message (*read)(std::string_view));
    bool LoginOfAnyChoices(const std::string& user, const std::string& password) const;
    asio::awaitable<bool> SocksReply(int code);

    asio::awaitable<bool> Answer(std::string bytes);
    asio::awaitable<void> Refuse(int status, std::string text, std::string extra, int tries = 0);
    // Ends the client's side and reads what it still sends for a while, so that the last
    // answer is not lost to a reset. A client that asked for the end and sent nothing past
    // its request sends no more that a close could answer with a reset: `saidClose` closes
    // its connection at once.
    asio::awaitable<void> EndClient(bool saidClose = false);
    bool RefusesLocal(const std::string& host) const;
    // An upstream took the request: the client gets `status` (HTTP) or success (SOCKS5).
    void Taken(const OpenedWay& way, int status);
    asio::awaitable<void> Relay(OpenedWay& way);
    // A request begins, and ends: counted and logged, its upstream's bytes added to its
    // proxy's traffic.
    void StartRecord();
    void FinishRecord();
    void CountUpstreamBytes();
    std::string ClientAddress() const;

    GatewayShared& shared_;
    const GatewayOptions& options_;
    std::shared_ptr<server::Connection> client_;
    std::string clientAddress_;
    GatewayRecord record_;
    bool recorded_ = false; // a request was read: there is something to count
    std::chrono::steady_clock::time_point started_;
    std::uint64_t clientReadAtStart_ = 0;
    std::uint64_t clientWrittenAtStart_ = 0;
    // The upstream that carried the request, for its bytes.
    std::shared_ptr<Upstream> upstream_;
    std::int64_t upstreamId_ = 0;
    std::optional<OpenedWay> tunnel_;
};

} // namespace pv::serve
