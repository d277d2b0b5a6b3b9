#pragma once

#include "pool/pool_proxy.h"
#include "pool/pool_schedule.h"
#include "pool/uptime_rings.h"
#include "proxylist/proxy_protocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace pv::pool {

// What the pool keeps of a check profile (check_profiles.h) is kept this long after the
// profile was last among those a keeper checks, then dropped by the upkeep.
inline constexpr std::int64_t kProfileKeptMs = 30LL * 24 * 60 * 60 * 1000;

// A proxy live by the main check whose check for a profile is due, with what that check's
// result is weighed against.
struct ProfileDue {
    std::int64_t id = 0;
    PoolProxy proxy;
    // How the main check found it spoken to; kNotGiven when its line says.
    proxylist::ProxyProtocol checkedAs = proxylist::ProxyProtocol::kNotGiven;
    ProxyStanding standing; // for the profile: new when it was never checked for it
    UptimeRings uptime;     // for the profile
};

// What one check of a proxy for a profile found, and what follows from it.
struct ProfileUpdate {
    std::int64_t id = 0;
    std::int64_t checkedAtMs = 0;
    bool success = false;
    std::int64_t delayMs = 0; // of a success
    std::string reason;       // why it failed; empty for a success
    ProxyStanding standing;
    UptimeRings uptime;
    std::int64_t dueAtMs = 0;
};

// How many of the pool's proxies stand in each state (by PoolState) for a profile, and when
// a keeper last checked for it.
struct ProfileCounts {
    std::string profile;
    std::int64_t seenMs = 0;
    std::array<int, 4> states{};
    friend bool operator==(const ProfileCounts&, const ProfileCounts&) = default;
};

} // namespace pv::pool
