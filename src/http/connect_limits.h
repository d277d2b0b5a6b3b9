#pragma once

#include <optional>

namespace pv::http {

// How the resolve and connect time-outs of a request map onto libcurl, which bounds name
// resolution and connection together with one limit whose 0 means its own default of 300 s.
struct ConnectLimits {
    // For CURLOPT_CONNECTTIMEOUT_MS: never 0, so libcurl's default never applies.
    long curlConnectTimeoutMs = 0;
    // The bound on name resolution that the transfer enforces itself; none when unlimited.
    std::optional<int> resolveMs;
};

// Milliseconds, 0 or less meaning no limit. Resolution is bounded by `resolveMs`, and
// resolution and connection together by the larger of both limits, or by `connectMs` alone
// when only it is set.
ConnectLimits ConnectLimitsFor(int resolveMs, int connectMs);

} // namespace pv::http
