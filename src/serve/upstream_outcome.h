#pragma once

#include <string>

namespace pv::serve {

// How far an upstream got with a client's request, and what stopped it.
enum class UpstreamStop {
    kNone,            // it carried the request: a tunnel opened, or an answer came
    kUnreachable,     // the proxy refused the connection or could not be reached
    kTimedOut,        // the proxy stayed silent past the upstream's time
    kTls,             // TLS to an https proxy failed
    kProtocol,        // the proxy closed without an answer, or answered in no known way
    kLoginRefused,    // the proxy refused our login to it
    kSocks5Reply,     // a SOCKS5 CONNECT answered with a failure code (`code`)
    kSocks4Reply,     // a SOCKS4 request answered with a failure code (`code`)
    kHttpStatus,      // an HTTP proxy answered with status `code`
    kDestinationName, // the destination's name could not be looked up here
};

struct UpstreamOutcome {
    UpstreamStop stop = UpstreamStop::kNone;
    int code = 0;
    std::string reason; // for the pool and the client; empty when it carried the request

    bool Carried() const { return stop == UpstreamStop::kNone; }
};

UpstreamOutcome UpstreamFailed(UpstreamStop stop, std::string reason, int code = 0);

// Whom an outcome tells against. What the proxy did (refused, silent, TLS or handshake
// failed, our login refused, closed without an answer) counts against the proxy; what the
// destination did (unreachable, refused or timed out beyond the proxy, as SOCKS and HTTP
// proxies report it) counts against nobody, unless another upstream then reaches the same
// destination. An HTTP answer of a plain request that the proxy did not refuse is the site's
// answer: it counts for the proxy.
enum class Blame {
    kNobody, // the proxy did its part
    kProxy,
    kDestination,
};

// `tunnel`: the status answered a CONNECT rather than a plain request.
Blame BlameFor(const UpstreamOutcome& outcome, bool tunnel);

} // namespace pv::serve
