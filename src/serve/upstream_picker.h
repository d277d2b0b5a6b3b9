#pragma once

#include "serve/live_set.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

namespace pv::serve {

struct RotationSettings {
    int requestsPerProxy = 1; // a new proxy every this many requests
    std::int64_t sessionTtlMs = 10 * 60 * 1000;
    LiveFilter filter;
};

// Which live proxy serves the next request: the next in turn among those the filter lets
// through, or for a sticky session the one it had, until it fails or the session's time
// passes. One thread uses it: the gateway's.
class UpstreamPicker {
public:
    explicit UpstreamPicker(RotationSettings settings)
        : settings_(std::move(settings)) {}

    // The proxy for a request of `session` (empty: none), not one of `tried`, that `wanted`
    // (what the client chose) lets through beside the gateway's own filter; null when no
    // proxy is left. A session whose proxy `wanted` does not let through moves to another.
    // Valid while `live` is.
    const LiveProxy* Pick(const LiveSet& live, const std::string& session,
                          std::span<const std::int64_t> tried, std::int64_t nowMs,
                          const LiveFilter& wanted = {});
    // The proxy `session` has now; null when it has none (or its time has passed).
    const LiveProxy* SessionProxy(const LiveSet& live, const std::string& session,
                                  std::int64_t nowMs) const;
    // The proxy failed a request of `session`: the session gets another next time.
    void Failed(const std::string& session);

    const RotationSettings& Settings() const { return settings_; }

private:
    struct Sticky {
        std::string url;
        std::int64_t expiresAtMs = 0;
    };

    const LiveProxy* NextInTurn(const LiveSet& live, std::span<const std::int64_t> tried,
                                const LiveFilter& wanted);
    void ForgetExpired(std::int64_t nowMs);

    RotationSettings settings_;
    std::size_t cursor_ = 0;
    std::string currentUrl_;
    int usesOfCurrent_ = 0;
    std::unordered_map<std::string, Sticky> sessions_;
    std::size_t sessionsAtLastSweep_ = 0;
};

} // namespace pv::serve
