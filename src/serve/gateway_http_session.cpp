#include "serve/gateway_session.h"
#include "serve/http_exchange.h"
#include "serve/http_framing.h"
#include "serve/proxy_handshakes.h"
#include "serve/request_body.h"
#include "serve/tunnel_relay.h"

#include <cstdint>
#include <vector>

namespace pv::serve {

namespace {

// A plain request's body is held up to this much before an upstream is chosen, so that it can
// go to the next upstream when the first fails; a longer one streams to the first.
constexpr std::size_t kMostHeldBody = 1 << 20;
constexpr std::string_view kChallenge = "Proxy-Authenticate: Basic realm=\"proxy-verifier\"\r\n";
constexpr std::string_view kLocalRefusal =
    "This gateway does not reach the addresses of its own machine "
    "(serve --allow-local-destinations lets it).";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// A kept client's next request is waited for holding this much: a bare wait would cost a
// system call each time, and most heads fit (a longer one is read on as it comes).
constexpr std::size_t kNextRequestRead = 1024;
// The rest of an answer at most this long is on its way: it is waited for holding a buffer of
// its own rather than with a bare wait.
constexpr std::uint64_t kMostExpectedRest = 4096;

} // namespace

asio::awaitable<void> GatewaySession::Http(std::string received) {
    for (int served = 0;; ++served) {
        if (received.empty()) {
            // Between requests the client may stay silent for its idle time; once its next
            // head has begun, it has the head time to finish it.
            client_->SetEvictable(true);
            client_->SetDeadline(options_.clientIdle);
            const std::size_t got = co_await client_->ReadExpected(received, kNextRequestRead);
            if (got == 0) {
                co_return;
            }
        }
        client_->SetDeadline(options_.headTimeout);
        StartRecord();
        const bool again =
            co_await ServeRequest(received, served + 1 >= options_.maxRequestsPerConnection);
        if (tunnel_) {
            // Run here, once the request's frame is gone: a tunnel may be held for long.
            co_await Tunnel(*tunnel_, received);
            tunnel_.reset();
        }
        FinishRecord();
        if (!again || !client_->IsOpen()) {
            co_return;
        }
    }
}

asio::awaitable<bool> GatewaySession::ServeRequest(std::string& received, bool lastAllowed) {
    std::optional<RequestHeadRead> read =
        co_await ReadRequestHead(*client_, std::exchange(received, {}));
    if (!read) {
        co_return false;
    }
    recorded_ = true;
    if (read->refusal != 0) {
        co_await Refuse(read->refusal, std::string(ReasonPhrase(read->refusal)), {});
        co_return false;
    }
    const server::RequestHead& request = read->head.request;
    const bool tunnel = request.method == "CONNECT";
    record_.kind = tunnel ? InboundKind::kConnect : InboundKind::kHttp;
    record_.method = request.method;
    const framing::RequestFraming framing = framing::FramingOfRequest(request);
    if (framing.refusal != 0) {
        co_await Refuse(framing.refusal,
                        "A request's body is framed by one Content-Length, or by chunks.", {});
        co_return false;
    }
    gateway::ClientChoices choices;
    bool loggedIn = false;
    if (const auto credentials = HeaderValue(request, "Proxy-Authorization")) {
        if (const auto basic = handshakes::ReadBasicCredentials(*credentials)) {
            auto chosen =
                gateway::ReadLoginChoices(basic->first, options_.logins, options_.profiles);
            if (const std::string* refusal = std::get_if<std::string>(&chosen)) {
                co_await Refuse(407, *refusal, std::string(kChallenge));
                co_return false;
            }
            choices = std::move(std::get<gateway::ClientChoices>(chosen));
            loggedIn = options_.logins.empty() ||
                       gateway::LoginMatches(options_.logins, choices.login, basic->second);
        }
    }
    if (!loggedIn && (!options_.logins.empty() || options_.askLogin)) {
        co_await Refuse(407, "This gateway needs a login.", std::string(kChallenge));
        co_return false;
    }
    if (const std::optional<std::string> refusal =
            gateway::AddHeaderChoices(request, choices, options_.profiles)) {
        co_await Refuse(400, *refusal, {});
        co_return false;
    }
    if (!choices.bannedHost.empty()) {
        shared_.tries.ReportBanned(choices.session, choices.bannedHost);
    }
    const std::optional<gateway::Destination> destination =
        tunnel ? gateway::ReadAuthority(request.target) : gateway::ReadAbsoluteUrl(request.target);
    if (!destination) {
        co_await Refuse(400,
                        tunnel ? "CONNECT takes host:port."
                               : "A proxy request names its page in full (http://host/path); "
                                 "https goes through CONNECT.",
                        {});
        co_return false;
    }
    record_.host = destination->host;
    record_.port = destination->port;
    if (RefusesLocal(destination->host)) {
        co_await Refuse(403, std::string(kLocalRefusal), {});
        co_return false;
    }
    if (tunnel) {
        // What came after a CONNECT's head is the tunnel's first bytes.
        auto opened = co_await shared_.tries.Open(*client_, *destination, choices, nullptr);
        if (const NoWay* failure = std::get_if<NoWay>(&opened)) {
            record_.outcome = RequestOutcome::kFailed;
            co_await Refuse(failure->httpStatus, failure->reason, {}, failure->tries);
            co_return false;
        }
        Taken(std::get<OpenedWay>(opened), 200);
        tunnel_ = std::move(std::get<OpenedWay>(opened));
        received = std::move(read->afterHead);
        co_return false;
    }
    const bool expects =
        framing::HasToken(framing::ValuesOf(request.headers, "Expect"), "100-continue");
    if (expects && framing.body.kind != framing::BodyKind::kNone && read->afterHead.empty() &&
        request.version == "HTTP/1.1") {
        const bool told = co_await client_->WriteAll(kContinue);
        if (!told) {
            co_return false;
        }
    }
    // Once a streamed body is sent, the client waits for its answer as for a held one's.
    const BodyTimes times{.eachRead = options_.headTimeout,
                          .afterSent =
                              options_.headTimeout + options_.upstreamTimeout * options_.maxTries};
    BodyReading body = co_await ReadRequestBody(*client_, framing.body, std::move(read->afterHead),
                                                kMostHeldBody, times);
    if (body.refusal != 0) {
        co_await Refuse(body.refusal, "The request's chunks are not well formed.", {});
        co_return false;
    }
    if (!body.body) {
        co_return false;
    }
    const bool webSocket = gateway::AsksWebSocket(request);
    PlainRequest plain{.head = request,
                       .body = *body.body,
                       .hop = {.via = options_.via, .upgrade = webSocket, .dropExpect = expects}};
    auto opened = co_await shared_.tries.Open(*client_, *destination, choices, &plain);
    received = plain.body.TakeRest();
    if (const NoWay* failure = std::get_if<NoWay>(&opened)) {
        record_.outcome = RequestOutcome::kFailed;
        if (!plain.body.ClientFailed()) {
            co_await Refuse(failure->httpStatus, failure->reason, {}, failure->tries);
        }
        co_return false;
    }
    OpenedWay& way = std::get<OpenedWay>(opened);
    Taken(way, handshakes::StatusOfHead(way.early).value_or(0));
    client_->SetDeadline(options_.idleTimeout);
    const bool clientKeepsAlive = framing::ClientKeepsAlive(request);
    // A client that asked for the end and sent nothing past its request sends no more.
    const ClientEnd clientEnd = !clientKeepsAlive && received.empty() ? ClientEnd::kSaidClose
                                : clientKeepsAlive && !lastAllowed    ? ClientEnd::kKept
                                                                      : ClientEnd::kLinger;
    const bool again = co_await PassAnswer(way, request, clientEnd, webSocket, received);
    if (!again) {
        received.clear();
    }
    co_return again;
}

asio::awaitable<void> GatewaySession::Tunnel(OpenedWay& way, const std::string& rest) {
    client_->SetDeadline(options_.idleTimeout);
    const std::string first =
        "HTTP/1.1 200 Connection established\r\nX-Proxy-Upstream: " + way.hostPort +
        "\r\nX-Proxy-Tries: " + std::to_string(way.tries) + "\r\n\r\n" + way.early;
    bool ok = co_await client_->WriteAll(first);
    if (ok && !rest.empty()) {
        ok = co_await way.upstream->WriteAll(rest);
    }
    if (!ok) {
        way.upstream->Close();
        co_return;
    }
    co_await Relay(way);
}

asio::awaitable<bool> GatewaySession::PassAnswer(OpenedWay& way, const server::RequestHead& request,
                                                 ClientEnd clientEnd, bool webSocket,
                                                 const std::string& rest) {
    Upstream& upstream = *way.upstream;
    const std::optional<framing::AnswerHead> head = framing::ReadAnswerHead(way.early);
    const std::optional<framing::BodyFraming> bodyFraming =
        head ? framing::FramingOfAnswer(*head, request.method) : std::nullopt;
    if (!bodyFraming) {
        upstream.Close();
        std::string why = way.hostPort + ": an answer whose length cannot be read";
        co_await Refuse(502, std::move(why), {}, way.tries);
        co_return false;
    }
    const bool upgraded = webSocket && head->status == 101;
    const bool saidClose = clientEnd == ClientEnd::kSaidClose;
    const bool keep = clientEnd == ClientEnd::kKept && !upgraded &&
                      bodyFraming->kind != framing::BodyKind::kUntilClose;
    const std::size_t headEnd = server::FindHeadEnd(way.early);
    const std::string_view bodyStart = std::string_view(way.early).substr(headEnd);

    std::string out;
    for (std::string_view interim = way.interim; !interim.empty();) {
        const std::size_t end = server::FindHeadEnd(interim);
        out += gateway::ClientAnswer(interim.substr(0, end), way.hostPort, {},
                                     {.via = options_.via, .keepAlive = true});
        interim.remove_prefix(end);
    }
    std::string extra = "X-Proxy-Tries: " + std::to_string(way.tries) + "\r\n";
    if (way.banned) {
        extra += "X-Proxy-Banned: 1\r\n";
    }
    out += gateway::ClientAnswer(way.early.substr(0, headEnd), way.hostPort, extra,
                                 {.via = options_.via,
                                  .keepAlive = keep,
                                  .http10Client = request.version == "HTTP/1.0",
                                  .upgrade = upgraded});
    if (upgraded) {
        // A WebSocket: whatever follows the 101 is the tunnel's, both ways.
        out.append(bodyStart);
        bool ok = co_await client_->WriteAll(out);
        if (ok && !rest.empty()) {
            ok = co_await upstream.WriteAll(rest);
        }
        if (ok) {
            co_await Relay(way);
        }
        upstream.Close();
        co_return false;
    }
    if (bodyFraming->kind == framing::BodyKind::kUntilClose) {
        out.append(bodyStart);
        const bool sent = co_await client_->WriteAll(out);
        if (sent) {
            co_await RelayToClient(*client_, upstream, options_.idleTimeout, shared_.scratch);
        }
        CountUpstreamBytes();
        upstream.Close();
        if (client_->IsOpen()) {
            co_await EndClient(saidClose);
        }
        co_return false;
    }
    framing::BodyTracker tracker(*bodyFraming);
    std::size_t used = tracker.Take(bodyStart);
    // Bytes past the answer's end were never asked for: its connection is not used again.
    bool overran = used < bodyStart.size();
    out.append(bodyStart.substr(0, used));
    bool ok = co_await client_->WriteAll(out);
    std::string own;
    while (ok && !tracker.Ended()) {
        std::string_view bytes;
        if (tracker.LengthLeft().value_or(kMostExpectedRest + 1) <= kMostExpectedRest) {
            own.clear();
            // Read a chunk rather than exactly what is left: bytes past the answer's end
            // show that its connection must not be used again.
            const std::size_t got = co_await upstream.ReadExpected(own, kMostExpectedRest);
            bytes = std::string_view(own.data(), got);
        } else {
            bytes = co_await ReadNext(upstream, shared_.scratch, own);
        }
        used = tracker.Take(bytes);
        if (bytes.empty() || tracker.Failed()) {
            ok = false;
            break;
        }
        overran = overran || used < bytes.size();
        client_->SetDeadline(options_.idleTimeout);
        upstream.SetDeadline(options_.idleTimeout);
        const std::string_view part = bytes.substr(0, used);
        ok = co_await WriteOut(*client_, part);
    }
    CountUpstreamBytes();
    if (!ok) {
        // A cut answer: the client must not take it as whole, nor wait for more.
        upstream.Close();
        client_->Close();
        co_return false;
    }
    if (way.keepable && !overran && framing::UpstreamKeepsAlive(*head, *bodyFraming)) {
        shared_.kept.Park(way.proxyId, way.upstream);
    } else {
        upstream.Close();
        if (way.keepable &&
            framing::HasToken(framing::ValuesOf(head->headers, "Connection"), "close")) {
            shared_.kept.Forget(way.proxyId);
        }
    }
    if (!keep) {
        co_await EndClient(saidClose);
    }
    co_return keep;
}

} // namespace pv::serve
