#include "serve/gateway_server.h"

#include "serve/client_choices.h"
#include "serve/gateway_record.h"
#include "serve/gateway_requests.h"
#include "serve/http_exchange.h"
#include "serve/proxy_handshakes.h"
#include "serve/socks5_requests.h"
#include "serve/tunnel_relay.h"
#include "serve/upstream.h"
#include "serve/upstream_tries.h"
#include "server/tcp_server.h"

#include <algorithm>
#include <asio/ssl/context.hpp>
#include <vector>

namespace pv::serve {

namespace {

// A plain HTTP request's body is read whole before an upstream is chosen, so that it can go
// to the next upstream when the first fails.
constexpr std::size_t kMostBody = 1 << 20;
// The longest SOCKS5 message: a login of a 255-byte user and password.
constexpr std::size_t kMostSocksMessage = 3 + 255 + 255;
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kMostDrainedBytes = 4 << 20;
constexpr std::string_view kChallenge = "Proxy-Authenticate: Basic realm=\"proxy-verifier\"\r\n";
constexpr std::string_view kLocalRefusal =
    "This gateway does not reach the addresses of its own machine "
    "(serve --allow-local-destinations lets it).";

// Built outside the coroutines (GCC 12 cannot keep a braced list in one).
std::string Socks4Rejection() {
    return std::string{0, 91, 0, 0, 0, 0, 0, 0};
}

std::string TextAnswer(int status, std::string_view text, std::string_view extraHeaders = {}) {
    return HttpAnswer(status, "text/plain; charset=utf-8", std::string(text) + "\n", extraHeaders);
}

} // namespace

// What every session of the gateway shares: the rotation, TLS toward https proxies and the
// tries through the pool. The gateway's one thread alone uses them.
struct GatewayServer::Shared {
    Shared(const GatewayOptions& options, LiveSetSource& live)
        : picker(options.rotation)
        , tries(live, picker, tls,
                TryLimits{.maxTries = options.maxTries,
                          .upstreamTimeout = options.upstreamTimeout,
                          .headTimeout = options.headTimeout,
                          .idleTimeout = options.idleTimeout},
                options.banRules, options.metrics) {
        tls.set_verify_mode(asio::ssl::verify_none);
    }
    UpstreamPicker picker;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    UpstreamTries tries;
};

// One client: what it asks for, the upstreams tried for it, the bytes relayed both ways.
class GatewayServer::Session {
public:
    Session(GatewayServer& gateway, std::shared_ptr<server::Connection> client)
        : gateway_(gateway)
        , options_(gateway.options_)
        , client_(std::move(client))
        , started_(std::chrono::steady_clock::now()) {
        if (options_.metrics != nullptr) {
            options_.metrics->clientConnections.Add(1);
        }
    }
    ~Session() {
        if (options_.metrics != nullptr) {
            options_.metrics->clientConnections.Add(-1);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    asio::awaitable<void> Run() {
        std::string received;
        const std::size_t got = co_await client_->ReadInto(received, server::kMaxHeadBytes);
        if (got == 0) {
            co_return;
        }
        record_.atMs = gateway_.live_.Now();
        record_.client = ClientAddress();
        if (received[0] == 4) {
            // SOCKS4 is not spoken here: its "request rejected", rather than silence.
            co_await Answer(Socks4Rejection());
        } else if (received[0] == 5) {
            co_await Socks5(std::move(received));
        } else {
            co_await Http(std::move(received));
        }
    }

private:
    asio::awaitable<void> Http(std::string received) {
        std::optional<HttpRequest> read = co_await ReadHttpRequest(
            *client_, kMostBody, options_.headTimeout, std::move(received));
        if (!read) {
            co_return;
        }
        recorded_ = true;
        if (read->refusal != 0) {
            co_await Refuse(read->refusal, std::string(ReasonPhrase(read->refusal)), {});
            co_return;
        }
        const server::RequestHead& request = read->head.request;
        record_.kind = request.method == "CONNECT" ? InboundKind::kConnect : InboundKind::kHttp;
        record_.method = request.method;
        gateway::ClientChoices choices;
        bool loggedIn = false;
        if (const auto credentials = HeaderValue(request, "Proxy-Authorization")) {
            if (const auto basic = handshakes::ReadBasicCredentials(*credentials)) {
                auto chosen =
                    gateway::ReadLoginChoices(basic->first, options_.logins, options_.profiles);
                if (const std::string* refusal = std::get_if<std::string>(&chosen)) {
                    co_await Refuse(407, *refusal, std::string(kChallenge));
                    co_return;
                }
                choices = std::move(std::get<gateway::ClientChoices>(chosen));
                loggedIn = options_.logins.empty() ||
                           gateway::LoginMatches(options_.logins, choices.login, basic->second);
            }
        }
        if (!loggedIn && (!options_.logins.empty() || options_.askLogin)) {
            co_await Refuse(407, "This gateway needs a login.", std::string(kChallenge));
            co_return;
        }
        if (const std::optional<std::string> refusal =
                gateway::AddHeaderChoices(request, choices, options_.profiles)) {
            co_await Refuse(400, *refusal, {});
            co_return;
        }
        if (!choices.bannedHost.empty()) {
            gateway_.shared_->tries.ReportBanned(choices.session, choices.bannedHost);
        }
        const bool tunnel = request.method == "CONNECT";
        const std::optional<gateway::Destination> destination =
            tunnel ? gateway::ReadAuthority(request.target)
                   : gateway::ReadAbsoluteUrl(request.target);
        if (!destination) {
            co_await Refuse(400,
                            tunnel ? "CONNECT takes host:port."
                                   : "A proxy request names its page in full (http://host/path); "
                                     "https goes through CONNECT.",
                            {});
            co_return;
        }
        record_.host = destination->host;
        record_.port = destination->port;
        if (RefusesLocal(destination->host)) {
            co_await Refuse(403, std::string(kLocalRefusal), {});
            co_return;
        }
        auto opened = co_await gateway_.shared_->tries.Open(
            *client_, *destination, choices, tunnel ? nullptr : &request, read->body);
        if (const NoWay* failure = std::get_if<NoWay>(&opened)) {
            record_.outcome = RequestOutcome::kFailed;
            co_await Refuse(failure->httpStatus, failure->reason, {}, failure->tries);
            co_return;
        }
        OpenedWay& way = std::get<OpenedWay>(opened);
        Taken(way, tunnel ? 200 : handshakes::StatusOfHead(way.early).value_or(0));
        client_->SetDeadline(options_.idleTimeout);
        if (!tunnel) {
            co_await AnswerOnce(way);
            co_return;
        }
        const std::string first =
            "HTTP/1.1 200 Connection established\r\nX-Proxy-Upstream: " + way.hostPort +
            "\r\nX-Proxy-Tries: " + std::to_string(way.tries) + "\r\n\r\n" + way.early;
        bool ok = co_await client_->WriteAll(first);
        if (ok && !read->rest.empty()) {
            ok = co_await way.upstream->WriteAll(read->rest);
        }
        if (!ok) {
            way.upstream->Close();
            co_return;
        }
        co_await Relay(way);
    }

    // A plain request gets one answer, and its connection ends with it: whatever the client
    // sent after its request is read and dropped, never passed on unread.
    asio::awaitable<void> AnswerOnce(OpenedWay& way) {
        const bool ok = co_await client_->WriteAll(way.early);
        if (!ok) {
            way.upstream->Close();
            co_return;
        }
        co_await RelayToClient(*client_, *way.upstream, options_.idleTimeout);
        way.upstream->Close();
        if (client_->IsOpen()) {
            co_await client_->Linger(kLingerTime, kMostDrainedBytes);
        }
    }

    // Whether a login whose choices are refused is still one of the file's: its refusal
    // then waits for the request, where SOCKS5 can say it.
    bool LoginOfAnyChoices(const std::string& user, const std::string& password) const {
        return std::any_of(options_.logins.begin(), options_.logins.end(), [&](const auto& login) {
            return (user == login.first || user.starts_with(login.first + "-")) &&
                   gateway::LoginMatches(options_.logins, login.first, password);
        });
    }

    bool RefusesLocal(const std::string& host) const {
        return options_.refuseLocalDestinations && gateway::IsLocalDestination(host);
    }

    // Each co_await stands in a statement of its own (see Upstream::OpenTunnel).
    asio::awaitable<void> Socks5(std::string received) {
        record_.kind = InboundKind::kSocks5;
        socks5::Greeting greeting;
        bool ok = co_await ReadSocks(received, greeting, socks5::ReadGreeting);
        if (!ok) {
            co_return;
        }
        recorded_ = true;
        received.erase(0, greeting.length);
        gateway::ClientChoices choices;
        // Why the choices of the login cannot be met: told in the reply to the request.
        std::string refusedChoice;
        if (greeting.offersLogin) {
            ok = co_await Answer(socks5::MethodReply(2));
            socks5::Login login;
            if (ok) {
                ok = co_await ReadSocks(received, login, socks5::ReadLogin);
            }
            if (!ok) {
                co_return;
            }
            received.erase(0, login.length);
            auto chosen = gateway::ReadLoginChoices(login.user, options_.logins, options_.profiles);
            if (std::string* refusal = std::get_if<std::string>(&chosen)) {
                refusedChoice = std::move(*refusal);
            } else {
                choices = std::move(std::get<gateway::ClientChoices>(chosen));
            }
            const bool accepted =
                options_.logins.empty() ||
                (refusedChoice.empty() &&
                 gateway::LoginMatches(options_.logins, choices.login, login.password)) ||
                (!refusedChoice.empty() && LoginOfAnyChoices(login.user, login.password));
            ok = co_await Answer(socks5::LoginReply(accepted));
            if (!ok || !accepted) {
                co_return;
            }
        } else if (!greeting.offersNone || !options_.logins.empty()) {
            co_await Answer(socks5::MethodReply(0xFF));
            co_return;
        } else {
            ok = co_await Answer(socks5::MethodReply(0));
            if (!ok) {
                co_return;
            }
        }
        socks5::Request request;
        ok = co_await ReadSocks(received, request, socks5::ReadRequest);
        if (!ok) {
            co_return;
        }
        received.erase(0, request.length);
        record_.host = request.destination.host;
        record_.port = request.destination.port;
        const int refusal = !request.addressKnown                                   ? 8
                            : request.command != 1                                  ? 7
                            : !gateway::IsDestinationHost(request.destination.host) ? 4
                            : RefusesLocal(request.destination.host)                ? 2
                            : !refusedChoice.empty()                                ? 2
                                                                                    : 0;
        // 8: address type not supported; 7: only CONNECT; 4: no such name can be reached; 2:
        // not allowed by the ruleset (nor by the login's choices).
        if (refusal != 0) {
            co_await SocksReply(refusal);
            co_return;
        }
        if (!choices.bannedHost.empty()) {
            gateway_.shared_->tries.ReportBanned(choices.session, choices.bannedHost);
        }
        const std::string noBody;
        auto opened = co_await gateway_.shared_->tries.Open(*client_, request.destination, choices,
                                                            nullptr, noBody);
        if (const NoWay* failure = std::get_if<NoWay>(&opened)) {
            record_.outcome = RequestOutcome::kFailed;
            record_.tries = failure->tries;
            co_await SocksReply(failure->socksCode);
            co_return;
        }
        OpenedWay& way = std::get<OpenedWay>(opened);
        Taken(way, 0);
        client_->SetDeadline(options_.idleTimeout);
        ok = co_await SocksReply(0);
        if (ok && !way.early.empty()) {
            ok = co_await client_->WriteAll(way.early);
        }
        if (ok && !received.empty()) {
            ok = co_await way.upstream->WriteAll(received);
        }
        if (!ok) {
            way.upstream->Close();
            co_return;
        }
        co_await Relay(way);
    }

    // Reads until `read` finds a whole message at the start of `received`; false when the
    // client went first, sent what can be no such message, or sent more than one may take.
    template <typename Message>
    asio::awaitable<bool> ReadSocks(std::string& received, Message& message,
                                    Message (*read)(std::string_view)) {
        for (;;) {
            message = read(received);
            if (message.reading != socks5::Reading::kIncomplete) {
                co_return message.reading == socks5::Reading::kComplete;
            }
            if (received.size() >= kMostSocksMessage) {
                co_return false;
            }
            const std::size_t got =
                co_await client_->ReadInto(received, kMostSocksMessage - received.size());
            if (got == 0) {
                co_return false;
            }
        }
    }

    asio::awaitable<bool> Answer(std::string bytes) {
        const bool sent = co_await client_->WriteAll(bytes);
        co_return sent;
    }

    asio::awaitable<bool> SocksReply(int code) {
        record_.status = code;
        client_->SetEvictable(false);
        const std::string answer = socks5::ConnectReply(code);
        const bool sent = co_await client_->WriteAll(answer);
        co_return sent;
    }

    asio::awaitable<void> Refuse(int status, std::string text, std::string extra, int tries = 0) {
        record_.status = status;
        record_.tries = tries;
        client_->SetEvictable(false);
        extra += "X-Proxy-Tries: " + std::to_string(tries) + "\r\n";
        const std::string answer = TextAnswer(status, text, extra);
        const bool sent = co_await client_->WriteAll(answer);
        if (sent) {
            co_await client_->Linger(kLingerTime, kMostDrainedBytes);
        }
    }

public:
    // Counts and logs what became of the client's request, once its session is over.
    void Finish() {
        if (upstream_) {
            pool::TrafficFigures carried;
            carried.bytesIn = static_cast<std::int64_t>(upstream_->BytesRead());
            carried.bytesOut = static_cast<std::int64_t>(upstream_->BytesWritten());
            gateway_.live_.CountTraffic(upstreamId_, carried);
        }
        if (!recorded_ || (options_.metrics == nullptr && options_.accessLog == nullptr)) {
            return;
        }
        record_.receivedBytes = client_->BytesRead();
        record_.sentBytes = client_->BytesWritten();
        record_.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started_)
                                 .count();
        if (options_.metrics != nullptr) {
            CountRecord(*options_.metrics, record_, gateway_.live_.Now());
        }
        if (options_.accessLog != nullptr) {
            options_.accessLog->Write(AccessLogLine(record_));
        }
    }

private:
    // An upstream took the request: the client gets `status` (HTTP) or success (SOCKS5).
    void Taken(const OpenedWay& way, int status) {
        upstream_ = way.upstream;
        upstreamId_ = way.proxyId;
        record_.outcome = RequestOutcome::kServed;
        record_.upstream = way.hostPort;
        record_.tries = way.tries;
        record_.banned = way.banned;
        record_.addedSeconds = way.addedSeconds;
        if (record_.kind != InboundKind::kSocks5 && status != 0) {
            record_.status = status;
        }
    }

    asio::awaitable<void> Relay(OpenedWay& way) {
        if (options_.metrics != nullptr) {
            options_.metrics->tunnels.Add(1);
        }
        co_await RelayBothWays(*client_, *way.upstream, options_.idleTimeout);
        if (options_.metrics != nullptr) {
            options_.metrics->tunnels.Add(-1);
        }
    }

    std::string ClientAddress() const {
        return pool::HostPortText(client_->PeerAddress(), std::to_string(client_->PeerPort()));
    }

    GatewayServer& gateway_;
    const GatewayOptions& options_;
    std::shared_ptr<server::Connection> client_;
    std::chrono::steady_clock::time_point started_;
    GatewayRecord record_;
    bool recorded_ = false; // a request was read: there is something to count
    // The upstream that carried the request, for its bytes.
    std::shared_ptr<Upstream> upstream_;
    std::int64_t upstreamId_ = 0;
};

GatewayServer::GatewayServer(GatewayOptions options, LiveSetSource& live)
    : options_(std::move(options))
    , live_(live)
    , shared_(std::make_unique<Shared>(options_, live))
    , server_(std::make_unique<server::TcpServer>(
          options_.listen,
          server::ServerLimits{.maxConnections = options_.maxConnections,
                               .firstBytesTimeout = options_.headTimeout},
          [this](std::shared_ptr<server::Connection> connection) -> asio::awaitable<void> {
              Session session(*this, std::move(connection));
              co_await session.Run();
              session.Finish();
          },
          "gateway")) {}

GatewayServer::~GatewayServer() = default;

} // namespace pv::serve
