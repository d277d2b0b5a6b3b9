#include "serve/upstream_pool.h"

namespace pv::serve {

namespace {

// Parks between sweeps of every proxy's closed connections.
constexpr std::size_t kParksPerSweep = 1024;

} // namespace

UpstreamPool::UpstreamPool(std::size_t mostPerUpstream, std::chrono::milliseconds idle,
                           std::chrono::milliseconds surplusIdle)
    : mostPerUpstream_(mostPerUpstream)
    , idle_(idle)
    , surplusIdle_(surplusIdle) {}

std::shared_ptr<Upstream> UpstreamPool::Take(std::int64_t proxyId) {
    const auto found = idleByProxy_.find(proxyId);
    if (found == idleByProxy_.end()) {
        return nullptr;
    }
    std::deque<std::shared_ptr<Upstream>>& idle = found->second;
    std::shared_ptr<Upstream> taken;
    while (!idle.empty() && !taken) {
        std::shared_ptr<Upstream> last = std::move(idle.back());
        idle.pop_back();
        --held_;
        // One whose peer closed it meanwhile shows itself when the request is sent: a request
        // that may go twice (the only kind a kept connection takes) then goes on a new one.
        if (last->IsOpen()) {
            last->MarkTaken();
            taken = std::move(last);
        } else {
            last->Close();
        }
    }
    if (idle.empty()) {
        idleByProxy_.erase(found);
    }
    return taken;
}

void UpstreamPool::Park(std::int64_t proxyId, std::shared_ptr<Upstream> upstream) {
    if (mostPerUpstream_ == 0 || !upstream->IsOpen()) {
        upstream->Close();
        return;
    }
    std::deque<std::shared_ptr<Upstream>>& idle = idleByProxy_[proxyId];
    // The newest are taken first: those past the share are the ones a burst takes again.
    upstream->SetDeadline(idle.size() < mostPerUpstream_ ? idle_ : surplusIdle_);
    idle.push_back(std::move(upstream));
    ++held_;
    if (idle.size() > mostPerUpstream_ * (1 + kSurplusShares)) {
        idle.front()->Close();
        idle.pop_front();
        --held_;
    }
    if (++parksSinceSweep_ >= kParksPerSweep) {
        Sweep();
    }
}

void UpstreamPool::Forget(std::int64_t proxyId) {
    const auto found = idleByProxy_.find(proxyId);
    if (found == idleByProxy_.end()) {
        return;
    }
    for (const std::shared_ptr<Upstream>& upstream : found->second) {
        upstream->Close();
    }
    held_ -= found->second.size();
    idleByProxy_.erase(found);
}

void UpstreamPool::CloseAll() {
    for (auto& [proxyId, idle] : idleByProxy_) {
        for (const std::shared_ptr<Upstream>& upstream : idle) {
            upstream->Close();
        }
    }
    idleByProxy_.clear();
    held_ = 0;
}

void UpstreamPool::Sweep() {
    parksSinceSweep_ = 0;
    for (auto it = idleByProxy_.begin(); it != idleByProxy_.end();) {
        std::deque<std::shared_ptr<Upstream>>& idle = it->second;
        const std::size_t before = idle.size();
        std::erase_if(idle, [](const std::shared_ptr<Upstream>& one) { return !one->IsOpen(); });
        held_ -= before - idle.size();
        it = idle.empty() ? idleByProxy_.erase(it) : std::next(it);
    }
}

} // namespace pv::serve
