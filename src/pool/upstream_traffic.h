#pragma once

#include "pool/pool_schedule.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace pv::pool {

// What the gateway carried through a proxy: requests and tunnels it tried the proxy for, the
// tries that failed, the bytes it read from the proxy and wrote to it, and when it last did.
struct TrafficFigures {
    std::int64_t requests = 0;
    std::int64_t failures = 0;
    std::int64_t bytesIn = 0;  // from the proxy
    std::int64_t bytesOut = 0; // to the proxy
    std::optional<std::int64_t> lastUsedMs;

    void Add(const TrafficFigures& more) {
        requests += more.requests;
        failures += more.failures;
        bytesIn += more.bytesIn;
        bytesOut += more.bytesOut;
        if (more.lastUsedMs) {
            lastUsedMs = std::max(lastUsedMs.value_or(*more.lastUsedMs), *more.lastUsedMs);
        }
    }
    friend bool operator==(const TrafficFigures&, const TrafficFigures&) = default;
};

// Traffic to add to a proxy's.
struct UpstreamTraffic {
    std::int64_t id = 0;
    TrafficFigures figures;
};

// A proxy among those that carried the most: "host:port" (never a login) and its state.
struct TrafficRecord {
    std::int64_t id = 0;
    std::string hostPort;
    PoolState state = PoolState::kNew;
    TrafficFigures figures;
    friend bool operator==(const TrafficRecord&, const TrafficRecord&) = default;
};

// "host:port" as a URL writes it: an IPv6 address in brackets.
inline std::string HostPortText(const std::string& host, const std::string& port) {
    return host.find(':') != std::string::npos && !host.starts_with('[') ? "[" + host + "]:" + port
                                                                         : host + ":" + port;
}

} // namespace pv::pool
