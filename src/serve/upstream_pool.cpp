#include "serve/upstream_pool.h"

#include <sys/socket.h>

namespace pv::serve {

namespace {

// Parks between sweeps of every proxy's closed connections.
constexpr std::size_t kParksPerSweep = 1024;

// Whether an idle connection can carry a request: open, and nothing waits to be read on it
// (an end, or bytes no request asked for).
bool StillQuiet(Upstream& upstream) {
    if (!upstream.IsOpen()) {
        return false;
    }
    char byte = 0;
    const ssize_t got =
        ::recv(upstream.Socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

UpstreamPool::UpstreamPool(std::size_t mostPerUpstream, std::chrono::milliseconds idle)
    : mostPerUpstream_(mostPerUpstream)
    , idle_(idle) {}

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
        if (StillQuiet(*last)) {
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
    upstream->SetDeadline(idle_);
    std::deque<std::shared_ptr<Upstream>>& idle = idleByProxy_[proxyId];
    idle.push_back(std::move(upstream));
    ++held_;
    if (idle.size() > mostPerUpstream_) {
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
