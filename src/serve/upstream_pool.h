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
// it. One thread uses it: the gateway's.
class UpstreamPool {
public:
    explicit UpstreamPool(std::size_t mostPerUpstream = 8,
                          std::chrono::milliseconds idle = std::chrono::seconds(30));

    // The connection to `proxyId` parked last that is still open; null when there is none.
    std::shared_ptr<Upstream> Take(std::int64_t proxyId);
    // Keeps `upstream`, which has just carried a whole answer; the oldest of `proxyId` closes
    // when it would hold more than its share.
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
    std::unordered_map<std::int64_t, std::deque<std::shared_ptr<Upstream>>> idleByProxy_;
    std::size_t held_ = 0;
    std::size_t parksSinceSweep_ = 0;
};

} // namespace pv::serve
