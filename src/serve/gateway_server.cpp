#include "serve/gateway_server.h"

#include "serve/gateway_requests.h"
#include "serve/http_exchange.h"
#include "serve/proxy_handshakes.h"
#include "serve/upstream.h"
#include "server/tcp_server.h"

#include <arpa/inet.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ssl/context.hpp>
#include <vector>

namespace pv::serve {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// A plain HTTP request's body is read whole before an upstream is chosen, so that it can go
// to the next upstream when the first fails.
constexpr std::size_t kMostBody = 1 << 20;
constexpr std::size_t kMostAnswerHead = 64 * 1024;
constexpr std::size_t kRelayChunk = 8 * 1024;
constexpr std::size_t kMostSocksGreeting = 1 + 1 + 255;
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kMostDrainedBytes = 4 << 20;
constexpr std::string_view kLocalRefusal =
    "This gateway does not reach the addresses of its own machine "
    "(serve --allow-local-destinations lets it).";

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// An address as SOCKS5 carries it (4 or 16 bytes), written out.
std::string AddressText(const char* bytes, bool v6) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    return text;
}

// SOCKS5 answers, built outside the coroutines (GCC 12 cannot keep a braced list in one).
std::string SocksMethodAnswer(int method) {
    return std::string{5, static_cast<char>(method)};
}

std::string SocksLoginAnswer(bool ok) {
    return std::string{1, static_cast<char>(ok ? 0 : 1)};
}

std::string Socks4Rejection() {
    return std::string{0, 91, 0, 0, 0, 0, 0, 0};
}

std::string SocksConnectAnswer(int code) {
    return std::string{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
}

std::string TextAnswer(int status, std::string_view text, std::string_view extraHeaders = {}) {
    return HttpAnswer(status, "text/plain; charset=utf-8", std::string(text) + "\n", extraHeaders);
}

} // namespace

// What every session of the gateway shares: the rotation and TLS toward https proxies. The
// gateway's one thread alone uses them.
struct GatewayServer::Shared {
    explicit Shared(const RotationSettings& rotation)
        : picker(rotation) {
        tls.set_verify_mode(asio::ssl::verify_none);
    }
    UpstreamPicker picker;
    asio::ssl::context tls{asio::ssl::context::tls_client};
};

// One client: what it asks for, the upstreams tried for it, the bytes relayed both ways.
class GatewayServer::Session {
public:
    Session(GatewayServer& gateway, std::shared_ptr<server::Connection> client)
        : gateway_(gateway)
        , options_(gateway.options_)
        , client_(std::move(client)) {}

    asio::awaitable<void> Run() {
        std::string received;
        const std::size_t got = co_await client_->ReadInto(received, judge::kMaxHeadBytes);
        if (got == 0) {
            co_return;
        }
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
    // An upstream through which the client's bytes go, and what it sent already.
    struct Opened {
        std::shared_ptr<Upstream> upstream;
        std::string hostPort;
        std::string early; // for plain HTTP: the answer's head, marked
    };
    struct Failure {
        int httpStatus = 502;
        int socksCode = 5;
        std::string reason;
    };

    // Tries live proxies in turn until one opens the way to `destination` (and, with
    // `request`, answers it), at most maxTries of them, each within the upstream time. What a
    // proxy did wrong counts against it at once; an upstream that could not reach the
    // destination counts against its proxy only once another upstream reaches it, so that a
    // site that is down costs no proxy its standing.
    asio::awaitable<std::variant<Opened, Failure>>
    OpenThroughPool(const gateway::Destination& destination, const std::string& session,
                    const judge::JudgeRequest* request, const std::string& body) {
        if (gateway_.live_.Stale()) {
            co_return Failure{
                .httpStatus = 503, .socksCode = 1, .reason = gateway_.live_.StaleReason()};
        }
        client_->SetDeadline(options_.headTimeout + options_.upstreamTimeout * options_.maxTries);
        std::vector<std::int64_t> tried;
        std::vector<pool::ServedResult> unreached;
        Failure failure{
            .httpStatus = 503, .socksCode = 1, .reason = "no live proxy of the pool fits"};
        for (int attempt = 0; attempt < options_.maxTries; ++attempt) {
            live_ = gateway_.live_.Current();
            Shared& shared = *gateway_.shared_;
            const LiveProxy* proxy =
                shared.picker.Pick(*live_, session, tried, gateway_.live_.Now());
            if (proxy == nullptr) {
                break;
            }
            tried.push_back(proxy->id);
            auto upstream =
                std::make_shared<Upstream>(client_->Socket().get_executor(), shared.tls);
            upstream->SetDeadline(options_.upstreamTimeout);
            const std::int64_t started = SteadyMs();
            std::string early;
            UpstreamOutcome outcome = co_await upstream->Connect(*proxy);
            const bool forward =
                request != nullptr && (proxy->protocol == proxylist::ProxyProtocol::kHttp ||
                                       proxy->protocol == proxylist::ProxyProtocol::kHttps);
            if (outcome.Carried() && !forward) {
                outcome = co_await upstream->OpenTunnel(*proxy, destination.host, destination.port,
                                                        early);
            }
            if (outcome.Carried() && request != nullptr) {
                outcome =
                    co_await Ask(*upstream, *proxy, destination, *request, body, forward, early);
            }
            const Blame blame = BlameFor(outcome, request == nullptr);
            const pool::ServedResult result{
                .id = proxy->id,
                .atMs = gateway_.live_.Now(),
                .success = blame == Blame::kNobody,
                .delayMs = SteadyMs() - started,
                .reason = outcome.Carried() ? "" : "through the gateway: " + outcome.reason,
            };
            // An HTTP proxy's 502, 503 or 504 to a plain request is an answer the client reads.
            const bool answered = request != nullptr && blame == Blame::kDestination &&
                                  outcome.stop == UpstreamStop::kHttpStatus;
            if (blame == Blame::kNobody) {
                gateway_.live_.Record(result);
                for (const pool::ServedResult& missed : unreached) {
                    gateway_.live_.Record(missed);
                }
            }
            if (blame == Blame::kNobody || answered) {
                upstream->SetDeadline(options_.idleTimeout);
                co_return Opened{.upstream = std::move(upstream),
                                 .hostPort = proxy->HostPort(),
                                 .early = std::move(early)};
            }
            if (blame == Blame::kProxy) {
                gateway_.live_.Record(result);
            } else {
                unreached.push_back(result);
            }
            upstream->Close();
            shared.picker.Failed(session);
            failure = FailureOf(outcome, upstream->TimedOut(), proxy->HostPort());
            if (!client_->IsOpen()) {
                break;
            }
        }
        co_return failure;
    }

    static Failure FailureOf(const UpstreamOutcome& outcome, bool timedOut,
                             const std::string& hostPort) {
        int socksCode = timedOut ? 4 : 5; // host unreachable, refused
        if (outcome.stop == UpstreamStop::kSocks5Reply &&
            BlameFor(outcome, true) == Blame::kDestination) {
            socksCode = outcome.code;
        } else if (outcome.stop == UpstreamStop::kDestinationName) {
            socksCode = 4;
        }
        return Failure{.httpStatus = timedOut ? 504 : 502,
                       .socksCode = socksCode,
                       .reason = hostPort + ": " + outcome.reason};
    }

    // Sends a plain HTTP request through an open upstream and reads its answer's head,
    // which `answer` gets as the client is to read it. A 407, 502, 503 or 504 is told by
    // its status, for the caller to weigh; any other answer carried the request.
    asio::awaitable<UpstreamOutcome> Ask(Upstream& upstream, const LiveProxy& proxy,
                                         const gateway::Destination& destination,
                                         const judge::JudgeRequest& request,
                                         const std::string& body, bool forward,
                                         std::string& answer) {
        std::string login;
        if (forward && (!proxy.user.empty() || !proxy.password.empty())) {
            login =
                "Proxy-Authorization: " + handshakes::BasicCredentials(proxy.user, proxy.password) +
                "\r\n";
        }
        const std::string head = gateway::ForwardedHead(
            request, forward ? std::string_view(request.target) : destination.originForm,
            destination, login);
        const std::string bytes = head + body;
        const bool sent = co_await upstream.WriteAll(bytes);
        if (!sent) {
            co_return upstream.TimedOut()
                ? UpstreamFailed(UpstreamStop::kTimedOut, "timed out")
                : UpstreamFailed(UpstreamStop::kProtocol, "the proxy closed the connection");
        }
        while (judge::FindHeadEnd(answer) == std::string::npos && answer.size() < kMostAnswerHead) {
            const std::size_t got =
                co_await upstream.ReadInto(answer, kMostAnswerHead - answer.size());
            if (got == 0) {
                co_return upstream.TimedOut()
                    ? UpstreamFailed(UpstreamStop::kTimedOut, "no answer in time")
                    : UpstreamFailed(UpstreamStop::kProtocol, "no answer");
            }
        }
        const std::optional<int> status = handshakes::StatusOfHead(answer);
        if (!status) {
            co_return UpstreamFailed(UpstreamStop::kProtocol, "an answer that is not HTTP");
        }
        answer = gateway::ClientAnswer(answer, proxy.HostPort());
        if (*status == 407 || *status == 502 || *status == 503 || *status == 504) {
            co_return UpstreamFailed(UpstreamStop::kHttpStatus,
                                     "the proxy answered " + std::to_string(*status), *status);
        }
        co_return UpstreamOutcome{};
    }

    asio::awaitable<void> Http(std::string received) {
        std::optional<HttpRequest> read = co_await ReadHttpRequest(
            *client_, kMostBody, options_.headTimeout, std::move(received));
        if (!read) {
            co_return;
        }
        if (read->refusal != 0) {
            co_await Refuse(read->refusal, std::string(ReasonPhrase(read->refusal)), {});
            co_return;
        }
        const judge::JudgeRequest& request = read->head.request;
        gateway::ClientUser user;
        if (const auto credentials = HeaderValue(request, "Proxy-Authorization")) {
            if (const auto basic = handshakes::ReadBasicCredentials(*credentials)) {
                user = gateway::ReadClientUser(basic->first);
                if (!options_.logins.empty() &&
                    !gateway::LoginMatches(options_.logins, user.login, basic->second)) {
                    user.login.clear();
                }
            }
        }
        if (!options_.logins.empty() && user.login.empty()) {
            co_await Refuse(407, "This gateway needs a login.",
                            "Proxy-Authenticate: Basic realm=\"proxy-verifier\"\r\n");
            co_return;
        }
        if (const auto session = HeaderValue(request, "X-Proxy-Session");
            session && user.session.empty()) {
            user.session = *session;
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
        if (RefusesLocal(destination->host)) {
            co_await Refuse(403, std::string(kLocalRefusal), {});
            co_return;
        }
        auto opened = co_await OpenThroughPool(*destination, user.session,
                                               tunnel ? nullptr : &request, read->body);
        if (const Failure* failure = std::get_if<Failure>(&opened)) {
            co_await Refuse(failure->httpStatus, failure->reason, {});
            co_return;
        }
        Opened& way = std::get<Opened>(opened);
        client_->SetDeadline(options_.idleTimeout);
        if (!tunnel) {
            co_await AnswerOnce(way);
            co_return;
        }
        const std::string first =
            "HTTP/1.1 200 Connection established\r\nX-Proxy-Upstream: " + way.hostPort +
            "\r\n\r\n" + way.early;
        bool ok = co_await client_->WriteAll(first);
        if (ok && !read->rest.empty()) {
            ok = co_await way.upstream->WriteAll(read->rest);
        }
        if (!ok) {
            way.upstream->Close();
            co_return;
        }
        co_await Relay(*way.upstream);
    }

    // A plain request gets one answer, and its connection ends with it: whatever the client
    // sent after its request is read and dropped, never passed on unread.
    asio::awaitable<void> AnswerOnce(Opened& way) {
        const bool ok = co_await client_->WriteAll(way.early);
        if (!ok) {
            way.upstream->Close();
            co_return;
        }
        co_await UpstreamToClient(*way.upstream);
        way.upstream->Close();
        if (client_->IsOpen()) {
            co_await client_->Linger(kLingerTime, kMostDrainedBytes);
        }
    }

    bool RefusesLocal(const std::string& host) const {
        return options_.refuseLocalDestinations && gateway::IsLocalDestination(host);
    }

    // Each co_await stands in a statement of its own (see Upstream::OpenTunnel).
    asio::awaitable<void> Socks5(std::string received) {
        // The greeting: version, the number of methods, the methods.
        bool ok = co_await Need(received, 2);
        const std::size_t methodCount = ok ? static_cast<unsigned char>(received[1]) : 0;
        if (ok) {
            ok = co_await Need(received, 2 + methodCount);
        }
        if (!ok) {
            co_return;
        }
        const std::string_view methods(received.data() + 2, methodCount);
        const bool offersLogin = methods.find('\x02') != std::string_view::npos;
        const bool offersNone = methods.find('\x00') != std::string_view::npos;
        received.erase(0, 2 + methodCount);
        gateway::ClientUser user;
        if (offersLogin) {
            ok = co_await Answer(SocksMethodAnswer(2));
            // The login: version 1, the user's length and name, the password's.
            if (ok) {
                ok = co_await Need(received, 2);
            }
            const std::size_t userLength = ok ? static_cast<unsigned char>(received[1]) : 0;
            ok = ok && received[0] == 1;
            if (ok) {
                ok = co_await Need(received, 3 + userLength);
            }
            const std::size_t passwordLength =
                ok ? static_cast<unsigned char>(received[2 + userLength]) : 0;
            if (ok) {
                ok = co_await Need(received, 3 + userLength + passwordLength);
            }
            if (!ok) {
                co_return;
            }
            user = gateway::ReadClientUser(received.substr(2, userLength));
            const std::string password = received.substr(3 + userLength, passwordLength);
            received.erase(0, 3 + userLength + passwordLength);
            const bool accepted = options_.logins.empty() ||
                                  gateway::LoginMatches(options_.logins, user.login, password);
            ok = co_await Answer(SocksLoginAnswer(accepted));
            if (!ok || !accepted) {
                co_return;
            }
        } else if (!offersNone || !options_.logins.empty()) {
            co_await Answer(SocksMethodAnswer(0xFF));
            co_return;
        } else {
            ok = co_await Answer(SocksMethodAnswer(0));
            if (!ok) {
                co_return;
            }
        }
        // The request: version, command, a reserved byte, the address, the port.
        ok = co_await Need(received, 5);
        if (!ok || received[0] != 5) {
            co_return;
        }
        std::size_t addressLength = 0;
        switch (received[3]) {
        case 1:
            addressLength = 4;
            break;
        case 4:
            addressLength = 16;
            break;
        case 3:
            addressLength = 1 + static_cast<unsigned char>(received[4]);
            break;
        default:
            co_await SocksReply(8); // address type not supported
            co_return;
        }
        ok = co_await Need(received, 4 + addressLength + 2);
        if (!ok) {
            co_return;
        }
        if (received[1] != 1) {
            co_await SocksReply(7); // only CONNECT
            co_return;
        }
        gateway::Destination destination;
        if (received[3] == 3) {
            destination.host = received.substr(5, addressLength - 1);
        } else {
            destination.host = AddressText(received.data() + 4, received[3] == 4);
        }
        destination.port = static_cast<std::uint16_t>(
            (static_cast<unsigned char>(received[4 + addressLength]) << 8) |
            static_cast<unsigned char>(received[5 + addressLength]));
        received.erase(0, 4 + addressLength + 2);
        if (!gateway::IsDestinationHost(destination.host)) {
            co_await SocksReply(4); // host unreachable: no such name can be reached
            co_return;
        }
        if (RefusesLocal(destination.host)) {
            co_await SocksReply(2); // not allowed by the ruleset
            co_return;
        }
        const std::string noBody;
        auto opened = co_await OpenThroughPool(destination, user.session, nullptr, noBody);
        if (const Failure* failure = std::get_if<Failure>(&opened)) {
            co_await SocksReply(failure->socksCode);
            co_return;
        }
        Opened& way = std::get<Opened>(opened);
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
        co_await Relay(*way.upstream);
    }

    asio::awaitable<bool> Answer(std::string bytes) {
        const bool sent = co_await client_->WriteAll(bytes);
        co_return sent;
    }

    // Reads until `received` holds `count` bytes; false when the client went first.
    asio::awaitable<bool> Need(std::string& received, std::size_t count) {
        if (count > kMostSocksGreeting + 512) {
            co_return false;
        }
        while (received.size() < count) {
            const std::size_t got = co_await client_->ReadInto(received, count - received.size());
            if (got == 0) {
                co_return false;
            }
        }
        co_return true;
    }

    asio::awaitable<bool> SocksReply(int code) {
        client_->SetEvictable(false);
        const std::string answer = SocksConnectAnswer(code);
        const bool sent = co_await client_->WriteAll(answer);
        co_return sent;
    }

    asio::awaitable<void> Refuse(int status, std::string text, std::string extra) {
        client_->SetEvictable(false);
        const std::string answer = TextAnswer(status, text, extra);
        const bool sent = co_await client_->WriteAll(answer);
        if (sent) {
            co_await client_->Linger(kLingerTime, kMostDrainedBytes);
        }
    }

    // Bytes both ways until both sides have ended, or either fails, or neither sends for
    // the idle time. An end on one side is passed on as a half close.
    asio::awaitable<void> Relay(Upstream& upstream) {
        co_await (ClientToUpstream(upstream) && UpstreamToClient(upstream));
        upstream.Close();
    }

    asio::awaitable<void> ClientToUpstream(Upstream& upstream) {
        std::vector<char> buffer(kRelayChunk);
        for (;;) {
            const std::size_t got = co_await client_->ReadSome(asio::buffer(buffer));
            if (got == 0) {
                break;
            }
            client_->SetDeadline(options_.idleTimeout);
            upstream.SetDeadline(options_.idleTimeout);
            const bool sent = co_await upstream.WriteAll(std::string_view(buffer.data(), got));
            if (!sent) {
                client_->Close();
                co_return;
            }
        }
        if (client_->IsOpen()) {
            upstream.ShutdownSend();
        } else {
            upstream.Close();
        }
    }

    asio::awaitable<void> UpstreamToClient(Upstream& upstream) {
        std::vector<char> buffer(kRelayChunk);
        for (;;) {
            const std::size_t got = co_await upstream.ReadSome(asio::buffer(buffer));
            if (got == 0) {
                break;
            }
            client_->SetDeadline(options_.idleTimeout);
            upstream.SetDeadline(options_.idleTimeout);
            const bool sent = co_await client_->WriteAll(std::string_view(buffer.data(), got));
            if (!sent) {
                upstream.Close();
                co_return;
            }
        }
        if (upstream.TimedOut()) {
            client_->Close();
        } else {
            client_->ShutdownSend();
        }
    }

    GatewayServer& gateway_;
    const GatewayOptions& options_;
    std::shared_ptr<server::Connection> client_;
    // The set the chosen proxy belongs to, kept while it is in use.
    std::shared_ptr<const LiveSet> live_;
};

GatewayServer::GatewayServer(GatewayOptions options, LiveSetSource& live)
    : options_(std::move(options))
    , live_(live)
    , shared_(std::make_unique<Shared>(options_.rotation))
    , server_(std::make_unique<server::TcpServer>(
          options_.listen,
          server::ServerLimits{.maxConnections = options_.maxConnections,
                               .firstBytesTimeout = options_.headTimeout},
          [this](std::shared_ptr<server::Connection> connection) -> asio::awaitable<void> {
              Session session(*this, std::move(connection));
              co_await session.Run();
          },
          "gateway")) {}

GatewayServer::~GatewayServer() = default;

bool GatewayServer::Listen(std::string& error) {
    return server_->Listen(error);
}

std::uint16_t GatewayServer::Port() const {
    return server_->Port();
}

void GatewayServer::Serve() {
    server_->Serve();
}

void GatewayServer::Stop() {
    server_->Stop();
}

std::size_t GatewayServer::OpenConnections() const {
    return server_->OpenConnections();
}

} // namespace pv::serve
