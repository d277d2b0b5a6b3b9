#include "serve/upstream_tries.h"

#include "serve/proxy_handshakes.h"
#include "server/http_head.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace pv::serve {

namespace {

constexpr std::size_t kMostAnswerHead = 64 * 1024;

// Methods a request may be sent with twice without doing more than once (RFC 9110 9.2.2).
bool IsIdempotent(std::string_view method) {
    for (const std::string_view one : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
        if (method == one) {
            return true;
        }
    }
    return false;
}

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

UpstreamTries::UpstreamTries(LiveSetSource& live, UpstreamPicker& picker, asio::ssl::context& tls,
                             TryLimits limits, site_answer::BanRules banRules,
                             GatewayMetrics* metrics, UpstreamPool* kept)
    : live_(live)
    , picker_(picker)
    , tls_(tls)
    , limits_(limits)
    , banRules_(std::move(banRules))
    , metrics_(metrics)
    , kept_(kept) {}

asio::awaitable<std::variant<OpenedWay, NoWay>>
UpstreamTries::Open(server::Connection& client, const gateway::Destination& destination,
                    const gateway::ClientChoices& choices, PlainRequest* request) {
    const std::string& session = choices.session;
    const auto openStarted = std::chrono::steady_clock::now();
    if (live_.Stale()) {
        co_return NoWay{.httpStatus = 503, .socksCode = 1, .reason = live_.StaleReason()};
    }
    client.SetDeadline(limits_.headTimeout + limits_.upstreamTimeout * limits_.maxTries);
    const std::string site = pool::SiteHost(destination.host);
    const std::vector<std::int64_t> banned = live_.Bans().BannedAt(site, live_.Now());
    std::vector<std::int64_t> tried;
    // The set the chosen proxy belongs to, kept while it is in use.
    std::shared_ptr<const LiveSet> set;
    std::vector<pool::ServedResult> unreached;
    // The last answer that banned its upstream, held in case no upstream answers otherwise.
    std::optional<OpenedWay> heldBan;
    NoWay failure{.httpStatus = 503, .socksCode = 1, .reason = "no live proxy of the pool fits"};
    const auto finish = [&](OpenedWay way, bool isBan) {
        way.tries = static_cast<int>(tried.size());
        way.banned = isBan;
        way.upstream->SetDeadline(limits_.idleTimeout);
        return way;
    };
    for (int attempt = 0; attempt < limits_.maxTries; ++attempt) {
        set = live_.Current();
        const LiveProxy* proxy = PickFor(*set, choices, tried, banned);
        if (proxy == nullptr) {
            break;
        }
        tried.push_back(proxy->id);
        if (request != nullptr && !request->body.Replayable()) {
            break; // its body went to the last upstream, and cannot go again
        }
        std::shared_ptr<Upstream> upstream;
        const std::int64_t started = SteadyMs();
        std::string early;
        std::string interim;
        const bool forward =
            request != nullptr && (proxy->protocol == proxylist::ProxyProtocol::kHttp ||
                                   proxy->protocol == proxylist::ProxyProtocol::kHttps);
        auto takenAt = std::chrono::steady_clock::now();
        UpstreamOutcome outcome = co_await Reach(upstream, client, *proxy, destination, request,
                                                 forward, early, interim, takenAt);
        if (request != nullptr && request->body.ClientFailed()) {
            // The client went while its body was sent: no upstream is to blame.
            upstream->Close();
            failure = NoWay{.reason = "the client's body ended early"};
            break;
        }
        const double addedSeconds = std::chrono::duration<double>(takenAt - openStarted).count();
        const Blame blame = BlameFor(outcome, request == nullptr);
        pool::TrafficFigures tried;
        tried.requests = 1;
        tried.failures = outcome.Carried() ? 0 : 1;
        tried.lastUsedMs = live_.Now();
        live_.CountTraffic(proxy->id, tried);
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
        if (blame == Blame::kNobody && request != nullptr) {
            std::string banReason =
                co_await BanReason(*upstream, request->head.method == "HEAD", early);
            const bool isBan = !banReason.empty();
            if (isBan && metrics_ != nullptr) {
                const int status = handshakes::StatusOfHead(early).value_or(0);
                const bool byStatus =
                    std::find(banRules_.statuses.begin(), banRules_.statuses.end(), status) !=
                    banRules_.statuses.end();
                metrics_->CountBan(byStatus ? BanKind::kStatus : BanKind::kPattern);
            }
            live_.Bans().Record(pool::SiteResult{.id = proxy->id,
                                                 .host = site,
                                                 .atMs = live_.Now(),
                                                 .banned = isBan,
                                                 .reason = std::move(banReason)});
            if (isBan) {
                // The site is up: those that could not reach it failed. The proxy that
                // carried the ban did its part, but that counts neither way.
                for (const pool::ServedResult& missed : std::exchange(unreached, {})) {
                    live_.Record(missed);
                }
                if (heldBan) {
                    heldBan->upstream->Close();
                }
                // Held while the next tries take their time: its own is over.
                upstream->SetDeadline(limits_.idleTimeout);
                heldBan = OpenedWay{.upstream = std::move(upstream),
                                    .hostPort = proxy->HostPort(),
                                    .early = std::move(early),
                                    .interim = std::move(interim),
                                    .keepable = forward,
                                    .proxyId = proxy->id,
                                    .addedSeconds = addedSeconds};
                picker_.Failed(session);
                if (!client.IsOpen() || !request->body.Replayable()) {
                    break;
                }
                continue;
            }
        }
        if (blame == Blame::kNobody) {
            live_.Record(result);
            for (const pool::ServedResult& missed : unreached) {
                live_.Record(missed);
            }
        }
        if (blame == Blame::kNobody || answered) {
            if (heldBan) {
                heldBan->upstream->Close();
            }
            co_return finish(OpenedWay{.upstream = std::move(upstream),
                                       .hostPort = proxy->HostPort(),
                                       .early = std::move(early),
                                       .interim = std::move(interim),
                                       .keepable = forward,
                                       .proxyId = proxy->id,
                                       .addedSeconds = addedSeconds},
                             false);
        }
        if (blame == Blame::kProxy) {
            live_.Record(result);
        } else {
            unreached.push_back(result);
        }
        upstream->Close();
        if (forward && kept_ != nullptr) {
            kept_->Forget(proxy->id);
        }
        picker_.Failed(session);
        failure = NoWayOf(outcome, upstream->TimedOut(), proxy->HostPort());
        if (!client.IsOpen()) {
            break;
        }
    }
    if (heldBan && client.IsOpen()) {
        co_return finish(std::move(*heldBan), true);
    }
    if (heldBan) {
        heldBan->upstream->Close();
    }
    failure.tries = static_cast<int>(tried.size());
    co_return failure;
}

const LiveProxy* UpstreamTries::PickFor(const LiveSet& live, const gateway::ClientChoices& choices,
                                        const std::vector<std::int64_t>& tried,
                                        const std::vector<std::int64_t>& banned) {
    const LiveFilter* wanted = &choices.filter;
    LiveFilter forProfile;
    if (!choices.profile.empty()) {
        // Those live for the profile as this set has them; none while it has not been checked.
        forProfile = choices.filter;
        const auto ofProfile = live.liveByProfile.find(choices.profile);
        forProfile.onlyIds = ofProfile != live.liveByProfile.end()
                                 ? ofProfile->second
                                 : std::make_shared<const std::vector<std::int64_t>>();
        wanted = &forProfile;
    }
    if (!banned.empty()) {
        std::vector<std::int64_t> avoided = tried;
        avoided.insert(avoided.end(), banned.begin(), banned.end());
        if (const LiveProxy* proxy =
                picker_.Pick(live, choices.session, avoided, live_.Now(), *wanted)) {
            return proxy;
        }
    }
    return picker_.Pick(live, choices.session, tried, live_.Now(), *wanted);
}

asio::awaitable<std::string> UpstreamTries::BanReason(Upstream& upstream, bool headRequest,
                                                      std::string& answer) {
    const int status = handshakes::StatusOfHead(answer).value_or(0);
    std::string reason = site_answer::BanReasonOf(status, {}, banRules_);
    if (!reason.empty() || banRules_.patterns.empty()) {
        co_return reason;
    }
    // Chunks' sizes take room beside their data: some more is read than is looked into.
    const std::size_t most = server::FindHeadEnd(answer) + site_answer::kMostBodyLooked +
                             site_answer::kMostBodyLooked / 8;
    bool ended = false;
    for (;;) {
        if (const auto body = site_answer::BodyToLookInto(answer, headRequest, ended)) {
            co_return site_answer::BanReasonOf(status, *body, banRules_);
        }
        if (answer.size() >= most) {
            ended = true;
            continue;
        }
        const std::size_t got = co_await upstream.ReadExpected(answer, most - answer.size());
        ended = got == 0;
    }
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

asio::awaitable<UpstreamOutcome>
UpstreamTries::Reach(std::shared_ptr<Upstream>& upstream, server::Connection& client,
                     const LiveProxy& proxy, const gateway::Destination& destination,
                     PlainRequest* request, bool forward, std::string& early, std::string& interim,
                     std::chrono::steady_clock::time_point& takenAt) {
    // Only what may be sent twice goes on a kept connection, which may turn out to have
    // ended: a streamed body or another method takes a new one.
    const bool mayReuse = forward && kept_ != nullptr && !request->body.IsStreamed() &&
                          IsIdempotent(request->head.method);
    if (mayReuse) {
        upstream = kept_->Take(proxy.id);
    }
    if (upstream) {
        upstream->SetDeadline(limits_.upstreamTimeout);
        UpstreamOutcome outcome =
            co_await Ask(*upstream, proxy, destination, *request, forward, early, interim, takenAt);
        const bool answered = !early.empty() || !interim.empty();
        if (outcome.Carried() || answered || !IsIdempotent(request->head.method) ||
            request->body.ClientFailed()) {
            co_return outcome;
        }
        // The kept connection had ended: the request goes once more, on a new one.
        upstream->Close();
        kept_->Forget(proxy.id);
    }
    upstream = std::make_shared<Upstream>(client.Socket().get_executor(), tls_);
    upstream->SetDeadline(limits_.upstreamTimeout);
    UpstreamOutcome outcome = co_await upstream->Connect(proxy);
    if (outcome.Carried() && !forward) {
        outcome = co_await upstream->OpenTunnel(proxy, destination.host, destination.port, early);
    }
    takenAt = std::chrono::steady_clock::now();
    if (outcome.Carried() && request != nullptr) {
        outcome =
            co_await Ask(*upstream, proxy, destination, *request, forward, early, interim, takenAt);
    }
    co_return outcome;
}

asio::awaitable<UpstreamOutcome> UpstreamTries::Ask(Upstream& upstream, const LiveProxy& proxy,
                                                    const gateway::Destination& destination,
                                                    PlainRequest& request, bool forward,
                                                    std::string& answer, std::string& interim,
                                                    std::chrono::steady_clock::time_point& sentAt) {
    std::string login;
    if (forward && (!proxy.user.empty() || !proxy.password.empty())) {
        login = "Proxy-Authorization: " + handshakes::BasicCredentials(proxy.user, proxy.password) +
                "\r\n";
    }
    gateway::HopOptions hop = request.hop;
    hop.keepUpstream = forward && kept_ != nullptr;
    const std::string head = gateway::ForwardedHead(
        request.head, forward ? std::string_view(request.head.target) : destination.originForm,
        destination, login, hop);
    const bool sent = co_await request.body.SendAfter(head, upstream);
    sentAt = std::chrono::steady_clock::now();
    if (request.body.IsStreamed()) {
        // Streaming gave each write its own time; the answer has the upstream's.
        upstream.SetDeadline(limits_.upstreamTimeout);
    }
    if (!sent) {
        co_return upstream.TimedOut()
            ? UpstreamFailed(UpstreamStop::kTimedOut, "timed out")
            : UpstreamFailed(UpstreamStop::kProtocol, "the proxy closed the connection");
    }
    std::optional<int> status;
    for (;;) {
        std::size_t headEnd = server::FindHeadEnd(answer);
        while (headEnd == std::string::npos && answer.size() < kMostAnswerHead) {
            const std::size_t got =
                co_await upstream.ReadExpected(answer, kMostAnswerHead - answer.size());
            if (got == 0) {
                co_return upstream.TimedOut()
                    ? UpstreamFailed(UpstreamStop::kTimedOut, "no answer in time")
                    : UpstreamFailed(UpstreamStop::kProtocol, "no answer");
            }
            headEnd = server::FindHeadEnd(answer);
        }
        status = handshakes::StatusOfHead(answer);
        if (!status || headEnd == std::string::npos || *status >= 200 || *status == 101) {
            break;
        }
        // An interim answer (100 Continue, 103 Early Hints): the client reads it before the
        // final one, which is still to come.
        interim.append(answer, 0, headEnd);
        answer.erase(0, headEnd);
        if (interim.size() > kMostAnswerHead) {
            co_return UpstreamFailed(UpstreamStop::kProtocol, "endless interim answers");
        }
    }
    if (!status) {
        co_return UpstreamFailed(UpstreamStop::kProtocol, "an answer that is not HTTP");
    }
    if (*status == 407 || *status == 502 || *status == 503 || *status == 504) {
        co_return UpstreamFailed(UpstreamStop::kHttpStatus,
                                 "the proxy answered " + std::to_string(*status), *status);
    }
    co_return UpstreamOutcome{};
}

} // namespace pv::serve

namespace pv::serve {

bool UpstreamTries::ReportBanned(const std::string& session, const std::string& host) {
    const std::shared_ptr<const LiveSet> set = live_.Current();
    const LiveProxy* proxy = picker_.SessionProxy(*set, session, live_.Now());
    if (proxy == nullptr) {
        return false;
    }
    live_.Bans().Record(pool::SiteResult{.id = proxy->id,
                                         .host = host,
                                         .atMs = live_.Now(),
                                         .banned = true,
                                         .reason = "reported by a client"});
    if (metrics_ != nullptr) {
        metrics_->CountBan(BanKind::kReport);
    }
    picker_.Failed(session);
    return true;
}

} // namespace pv::serve
