#pragma once

#include "serve/upstream.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

namespace pv::serve {

// Idle connections to HTTP upstreams, kept for the next plain request through the same proxy:
// at most `mostPerUpstream` a proxy, each for at most `idle`, after which its deadline closes
// it. Clients that take turns with one proxy park their connections in bursts, each taken again
// a moment later: past the share, up to `mostPerUpstream` times kSurplusShares more are kept,
// each for `surplusIdle` only, so that a steady load does not open a new connection for every
// burst while an idle proxy keeps no more than its share for longer than that. One thread uses
// it: the gateway's.
class UpstreamPool {
public:
    static constexpr std::size_t kSurplusShares = 7;

    explicit UpstreamPool(std::size_t mostPerUpstream = 8,
                          std::chrono::milliseconds idle = std::chrono::seconds(30),
                          std::chrono::milliseconds surplusIdle = std::chrono::seconds(1));

    // The connection to `proxyId` parked last that is still open; null when there is none.
    std::shared_ptr<Upstream> Take(std::int64_t proxyId);
    // Keeps `upstream`, which has just carried a whole answer; past the share, for the
    // surplus time; the oldest of `proxyId` closes when it would hold more than share and
    // surplus.
    void Park(std::int64_t proxyId, std::shared_ptr<Upstream> upstream);
    // Closes every idle connection to `proxyId`: it closed one or failed.
    void Forget(std::int64_t proxyId);
    // Closes every idle connection: the gateway stops.
    void CloseAll();
    // The connections held now, closed ones not yet swept out included.
    std::size_t Held() const { return held_; }

private:
    void Sweep();

    std::size_t mostPerUpstream_;
    std::chrono::milliseconds idle_;
    std::chrono::milliseconds surplusIdle_;
    std::unordered_map<std::int64_t, std::deque<std::shared_ptr<Upstream>>> idleByProxy_;
    std::size_t held_ = 0;
    std::size_t parksSinceSweep_ = 0;
};

} // namespace pv::serve
