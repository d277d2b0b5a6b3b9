#pragma once

#include "serve/client_choices.h"
#include "serve/gateway_metrics.h"
#include "serve/gateway_requests.h"
#include "serve/live_set_source.h"
#include "serve/site_answer.h"
#include "serve/upstream.h"
#include "serve/upstream_outcome.h"
#include "serve/upstream_picker.h"
#include "server/http_head.h"
#include "server/tcp_server.h"

#include <asio/awaitable.hpp>
#include <asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <variant>

namespace pv::serve {

struct TryLimits {
    int maxTries = 3;
    // How long one upstream may take to connect, shake hands and, for plain HTTP, answer.
    std::chrono::milliseconds upstreamTimeout{10000};
    // How long a client may take to send its request head: the client waits for its tries
    // that much longer.
    std::chrono::milliseconds headTimeout{10000};
    // How long a way that opened may go without a byte.
    std::chrono::milliseconds idleTimeout{5 * 60 * 1000};
};

// An upstream through which the client's bytes go, and what it sent already.
struct OpenedWay {
    std::shared_ptr<Upstream> upstream;
    std::string hostPort;
    std::string early; // for plain HTTP: the answer's head, as the client is to read it
    int tries = 0;     // upstreams tried, this one among them
    std::int64_t proxyId = 0;
    bool banned = false; // the answer is a ban no other upstream could better
    // From the start of the tries until this upstream took the request or opened the tunnel.
    double addedSeconds = 0;
};

// Why no upstream carried a request, as the client is told: an HTTP status, a SOCKS5 code.
struct NoWay {
    int httpStatus = 502;
    int socksCode = 5;
    std::string reason;
    int tries = 0;
};

// The gateway's way out through the pool for one request or tunnel: live proxies tried in turn,
// each outcome weighed and written to the pool. One thread uses it: the gateway's.
class UpstreamTries {
public:
    // `metrics`, when given, counts the bans seen.
    UpstreamTries(LiveSetSource& live, UpstreamPicker& picker, asio::ssl::context& tls,
                  TryLimits limits, site_answer::BanRules banRules,
                  GatewayMetrics* metrics = nullptr);

    // Tries live proxies in turn, of those the client chose (its session, its filter), until
    // one opens the way to `destination` (and, with
    // `request`, answers it), at most maxTries of them, each within the upstream time; the
    // client's deadline gives it room for all of them. What a proxy did wrong counts against
    // it at once; an upstream that could not reach the destination counts against its proxy
    // only once another upstream reaches it, so that a site that is down costs no proxy its
    // standing. Upstreams banned at the destination's host are passed over while another
    // fits; a plain answer that bans its upstream there (see BanRules) is held while the
    // next upstream is tried, and reaches the client only when no other answer came. The
    // answer's head carries "X-Proxy-Tries: N", and "X-Proxy-Banned: 1" when it is a ban.
    asio::awaitable<std::variant<OpenedWay, NoWay>> Open(server::Connection& client,
                                                         const gateway::Destination& destination,
                                                         const gateway::ClientChoices& choices,
                                                         const server::RequestHead* request,
                                                         const std::string& body);

    // A client's word that the proxy its session has is banned at `host` (as SiteHost gives
    // it): the pair is banned, and the session moves to another proxy. False when the
    // session has no proxy now.
    bool ReportBanned(const std::string& session, const std::string& host);

private:
    // Sends a plain HTTP request through an open upstream and reads its answer's head,
    // which `answer` gets as the client is to read it. A 407, 502, 503 or 504 is told by
    // its status, for the caller to weigh; any other answer carried the request.
    // `sentAt` gets when the request went out.
    asio::awaitable<UpstreamOutcome> Ask(Upstream& upstream, const LiveProxy& proxy,
                                         const gateway::Destination& destination,
                                         const server::RequestHead& request,
                                         const std::string& body, bool forward, std::string& answer,
                                         std::chrono::steady_clock::time_point& sentAt);
    // Why the answer `answer` begins with bans its upstream at the site; empty when it does
    // not. Reads the answer's body on, into `answer`, as far as a ban's text is looked for.
    asio::awaitable<std::string> BanReason(Upstream& upstream, bool headRequest,
                                           std::string& answer);
    // The next proxy for `session`, none of `tried`, one not banned at `site` while one fits.
    const LiveProxy* PickFor(const LiveSet& live, const gateway::ClientChoices& choices,
                             const std::vector<std::int64_t>& tried,
                             const std::vector<std::int64_t>& banned);
    static NoWay NoWayOf(const UpstreamOutcome& outcome, bool timedOut,
                         const std::string& hostPort);

    LiveSetSource& live_;
    UpstreamPicker& picker_;
    asio::ssl::context& tls_;
    TryLimits limits_;
    site_answer::BanRules banRules_;
    GatewayMetrics* metrics_;
};

} // namespace pv::serve
