#include "serve/upstream_outcome.h"

namespace pv::serve {

namespace {

// What an HTTP proxy answers when the destination failed it: it could not connect (502),
// was not let through to it for now (503), or waited for it in vain (504).
bool IsDestinationStatus(int status) {
    return status == 502 || status == 503 || status == 504;
}

} // namespace

UpstreamOutcome UpstreamFailed(UpstreamStop stop, std::string reason, int code) {
    return UpstreamOutcome{.stop = stop, .code = code, .reason = std::move(reason)};
}

Blame BlameFor(const UpstreamOutcome& outcome, bool tunnel) {
    switch (outcome.stop) {
    case UpstreamStop::kNone:
        return Blame::kNobody;
    case UpstreamStop::kUnreachable:
    case UpstreamStop::kTimedOut:
    case UpstreamStop::kTls:
    case UpstreamStop::kProtocol:
    case UpstreamStop::kLoginRefused:
        return Blame::kProxy;
    case UpstreamStop::kDestinationName:
        return Blame::kDestination;
    case UpstreamStop::kSocks5Reply:
        // 3 network unreachable, 4 host unreachable, 5 connection refused, 6 TTL expired:
        // the proxy tried. 1 (general failure), 2 (not allowed), 7 and 8 (not supported)
        // are the proxy's own.
        return outcome.code >= 3 && outcome.code <= 6 ? Blame::kDestination : Blame::kProxy;
    case UpstreamStop::kSocks4Reply:
        // 91 "rejected or failed" is what a SOCKS4 proxy says when the destination refused;
        // 92 and 93 are its identd check.
        return outcome.code == 91 ? Blame::kDestination : Blame::kProxy;
    case UpstreamStop::kHttpStatus:
        if (outcome.code == 407) {
            return Blame::kProxy;
        }
        if (IsDestinationStatus(outcome.code)) {
            return Blame::kDestination;
        }
        if (tunnel) {
            return outcome.code >= 200 && outcome.code <= 299 ? Blame::kNobody : Blame::kProxy;
        }
        return Blame::kNobody;
    }
    return Blame::kProxy;
}

} // namespace pv::serve
