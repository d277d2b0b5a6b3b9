#pragma once

#include "judge/anonymity.h"
#include "pool/pool_schedule.h"
#include "proxylist/proxy_protocol.h"

#include <algorithm>
#include <cstdint>

// How the pool's stores write a proxy's numbers, and read them back whatever the store holds.
namespace pv::pool::stored_numbers {

// A standing's last three results in one number: the results in bits 0-2, their count above.
inline std::int64_t RecentOf(const ProxyStanding& standing) {
    return standing.recentResults | (standing.recentCount << 3);
}

inline ProxyStanding StandingOf(std::int64_t state, std::int64_t failures, std::int64_t recent) {
    ProxyStanding standing;
    standing.state = state >= 0 && state <= 3 ? static_cast<PoolState>(state) : PoolState::kNew;
    standing.consecutiveFailures = static_cast<int>(failures);
    standing.recentResults = static_cast<std::uint8_t>(recent & 0b111);
    standing.recentCount = static_cast<std::uint8_t>(std::min<std::int64_t>(recent >> 3, 3));
    return standing;
}

inline proxylist::ProxyProtocol ProtocolOf(std::int64_t value) {
    return value >= 0 && value <= static_cast<std::int64_t>(proxylist::ProxyProtocol::kSocks5h)
               ? static_cast<proxylist::ProxyProtocol>(value)
               : proxylist::ProxyProtocol::kNotGiven;
}

inline judge::Anonymity AnonymityOf(std::int64_t value) {
    return value >= 0 && value <= static_cast<std::int64_t>(judge::Anonymity::kElite)
               ? static_cast<judge::Anonymity>(value)
               : judge::Anonymity::kNotKnown;
}

} // namespace pv::pool::stored_numbers
