#include "http/connect_limits.h"

#include <algorithm>
#include <climits>

namespace pv::http {

namespace {

// libcurl has no "unlimited" connect time-out: 0 selects its default. About 24 days.
constexpr long kNoLimitMs = INT_MAX;

} // namespace

ConnectLimits ConnectLimitsFor(int resolveMs, int connectMs) {
    ConnectLimits limits;
    if (resolveMs > 0) {
        limits.resolveMs = resolveMs;
    }
    if (connectMs <= 0) {
        limits.curlConnectTimeoutMs = kNoLimitMs;
    } else {
        limits.curlConnectTimeoutMs = std::max(resolveMs, connectMs);
    }
    return limits;
}

} // namespace pv::http
