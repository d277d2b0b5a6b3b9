#pragma once

#include "serve/client_choices.h"
#include "serve/gateway_metrics.h"
#include "serve/gateway_requests.h"
#include "serve/live_set_source.h"
#include "serve/request_body.h"
#include "serve/site_answer.h"
#include "serve/upstream.h"
#include "serve/upstream_outcome.h"
#include "serve/upstream_picker.h"
#include "serve/upstream_pool.h"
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
    // For plain HTTP: the answer's head as the upstream sent it, and maybe the first bytes
    // of its body; before it, the interim (1xx) answers that came first.
    std::string early;
    std::string interim;
    int tries = 0; // upstreams tried, this one among them
    // A connection to an HTTP proxy, which may carry another plain request once this one's
    // answer has ended.
    bool keepable = false;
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

// A plain HTTP request as the tries send it on.
struct PlainRequest {
    const server::RequestHead& head;
    RequestBody& body;
    gateway::HopOptions hop;
};

// The gateway's way out through the pool for one request or tunnel: live proxies tried in turn,
// each outcome weighed and written to the pool. One thread uses it: the gateway's.
class UpstreamTries {
public:
    // `metrics`, when given, counts the bans seen; `kept`, when given, holds the idle
    // connections to HTTP upstreams that plain requests reuse.
    UpstreamTries(LiveSetSource& live, UpstreamPicker& picker, asio::ssl::context& tls,
                  TryLimits limits, site_answer::BanRules banRules,
                  GatewayMetrics* metrics = nullptr, UpstreamPool* kept = nullptr);

    // Tries live proxies in turn, of those the client chose (its session, its filter), until
    // one opens the way to `destination` (and, with
    // `request`, answers it), at most maxTries of them, each within the upstream time; the
    // client's deadline gives it room for all of them. What a proxy did wrong counts against
    // it at once; an upstream that could not reach the destination counts against its proxy
    // only once another upstream reaches it, so that a site that is down costs no proxy its
    // standing. Upstreams banned at the destination's host are passed over while another
    // fits; a plain answer that bans its upstream there (see BanRules) is held while the
    // next upstream is tried, and reaches the client only when no other answer came. A
    // streamed body goes out once: after it, no other upstream is tried. A plain request
    // through an HTTP upstream goes on a kept connection when there is one, and once more on
    // a new one when the kept one ends before any byte of the answer, when its method is
    // idempotent.
    asio::awaitable<std::variant<OpenedWay, NoWay>> Open(server::Connection& client,
                                                         const gateway::Destination& destination,
                                                         const gateway::ClientChoices& choices,
                                                         PlainRequest* request);

    // A client's word that the proxy its session has is banned at `host` (as SiteHost gives
    // it): the pair is banned, and the session moves to another proxy. False when the
    // session has no proxy now.
    bool ReportBanned(const std::string& session, const std::string& host);

private:
    // Sends a plain HTTP request through an open upstream and reads its answer's head into
    // `answer`, the interim answers before it into `interim`. A 407, 502, 503 or 504 is told
    // by its status, for the caller to weigh; any other answer carried the request. `sentAt`
    // gets when the request went out.
    asio::awaitable<UpstreamOutcome> Ask(Upstream& upstream, const LiveProxy& proxy,
                                         const gateway::Destination& destination,
                                         PlainRequest& request, bool forward, std::string& answer,
                                         std::string& interim,
                                         std::chrono::steady_clock::time_point& sentAt);
    // A connection to `proxy` that has carried out the request and read its answer's head:
    // a kept one when `forward` allows, else a new one; `early` and `interim` as Ask fills
    // them.
    asio::awaitable<UpstreamOutcome>
    Reach(std::shared_ptr<Upstream>& upstream, server::Connection& client, const LiveProxy& proxy,
          const gateway::Destination& destination, PlainRequest* request, bool forward,
          std::string& early, std::string& interim, std::chrono::steady_clock::time_point& takenAt);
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
    UpstreamPool* kept_;
};

} // namespace pv::serve
