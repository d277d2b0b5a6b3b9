#include "serve/upstream_tries.h"

#include "serve/proxy_handshakes.h"

#include <chrono>

namespace pv::serve {

namespace {

constexpr std::size_t kMostAnswerHead = 64 * 1024;

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

UpstreamTries::UpstreamTries(LiveSetSource& live, UpstreamPicker& picker, asio::ssl::context& tls,
                             TryLimits limits)
    : live_(live)
    , picker_(picker)
    , tls_(tls)
    , limits_(limits) {}

asio::awaitable<std::variant<OpenedWay, NoWay>>
UpstreamTries::Open(server::Connection& client, const gateway::Destination& destination,
                    const std::string& session, const server::RequestHead* request,
                    const std::string& body) {
    if (live_.Stale()) {
        co_return NoWay{.httpStatus = 503, .socksCode = 1, .reason = live_.StaleReason()};
    }
    client.SetDeadline(limits_.headTimeout + limits_.upstreamTimeout * limits_.maxTries);
    std::vector<std::int64_t> tried;
    // The set the chosen proxy belongs to, kept while it is in use.
    std::shared_ptr<const LiveSet> set;
    std::vector<pool::ServedResult> unreached;
    NoWay failure{.httpStatus = 503, .socksCode = 1, .reason = "no live proxy of the pool fits"};
    for (int attempt = 0; attempt < limits_.maxTries; ++attempt) {
        set = live_.Current();
        const LiveProxy* proxy = picker_.Pick(*set, session, tried, live_.Now());
        if (proxy == nullptr) {
            break;
        }
        tried.push_back(proxy->id);
        auto upstream = std::make_shared<Upstream>(client.Socket().get_executor(), tls_);
        upstream->SetDeadline(limits_.upstreamTimeout);
        const std::int64_t started = SteadyMs();
        std::string early;
        UpstreamOutcome outcome = co_await upstream->Connect(*proxy);
        const bool forward =
            request != nullptr && (proxy->protocol == proxylist::ProxyProtocol::kHttp ||
                                   proxy->protocol == proxylist::ProxyProtocol::kHttps);
        if (outcome.Carried() && !forward) {
            outcome =
                co_await upstream->OpenTunnel(*proxy, destination.host, destination.port, early);
        }
        if (outcome.Carried() && request != nullptr) {
            outcome = co_await Ask(*upstream, *proxy, destination, *request, body, forward, early);
        }
        const Blame blame = BlameFor(outcome, request == nullptr);
        const pool::ServedResult result{
            .id = proxy->id,
            .atMs = live_.Now(),
            .success = blame == Blame::kNobody,
            .delayMs = SteadyMs() - started,
            .reason = outcome.Carried() ? "" : "through the gateway: " + outcome.reason,
        };
        // An HTTP proxy's 502, 503 or 504 to a plain request is an answer the client reads.
        const bool answered = request != nullptr && blame == Blame::kDestination &&
                              outcome.stop == UpstreamStop::kHttpStatus;
        if (blame == Blame::kNobody) {
            live_.Record(result);
            for (const pool::ServedResult& missed : unreached) {
                live_.Record(missed);
            }
        }
        if (blame == Blame::kNobody || answered) {
            upstream->SetDeadline(limits_.idleTimeout);
            co_return OpenedWay{.upstream = std::move(upstream),
                                .hostPort = proxy->HostPort(),
                                .early = std::move(early)};
        }
        if (blame == Blame::kProxy) {
            live_.Record(result);
        } else {
            unreached.push_back(result);
        }
        upstream->Close();
        picker_.Failed(session);
        failure = NoWayOf(outcome, upstream->TimedOut(), proxy->HostPort());
        if (!client.IsOpen()) {
            break;
        }
    }
    co_return failure;
}

NoWay UpstreamTries::NoWayOf(const UpstreamOutcome& outcome, bool timedOut,
                             const std::string& hostPort) {
    int socksCode = timedOut ? 4 : 5; // host unreachable, refused
    if (outcome.stop == UpstreamStop::kSocks5Reply &&
        BlameFor(outcome, true) == Blame::kDestination) {
        socksCode = outcome.code;
    } else if (outcome.stop == UpstreamStop::kDestinationName) {
        socksCode = 4;
    }
    return NoWay{.httpStatus = timedOut ? 504 : 502,
                 .socksCode = socksCode,
                 .reason = hostPort + ": " + outcome.reason};
}

asio::awaitable<UpstreamOutcome> UpstreamTries::Ask(Upstream& upstream, const LiveProxy& proxy,
                                                    const gateway::Destination& destination,
                                                    const server::RequestHead& request,
                                                    const std::string& body, bool forward,
                                                    std::string& answer) {
    std::string login;
    if (forward && (!proxy.user.empty() || !proxy.password.empty())) {
        login = "Proxy-Authorization: " + handshakes::BasicCredentials(proxy.user, proxy.password) +
                "\r\n";
    }
    const std::string head = gateway::ForwardedHead(
        request, forward ? std::string_view(request.target) : destination.originForm, destination,
        login);
    const std::string bytes = head + body;
    const bool sent = co_await upstream.WriteAll(bytes);
    if (!sent) {
        co_return upstream.TimedOut()
            ? UpstreamFailed(UpstreamStop::kTimedOut, "timed out")
            : UpstreamFailed(UpstreamStop::kProtocol, "the proxy closed the connection");
    }
    while (server::FindHeadEnd(answer) == std::string::npos && answer.size() < kMostAnswerHead) {
        const std::size_t got = co_await upstream.ReadInto(answer, kMostAnswerHead - answer.size());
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

} // namespace pv::serve
