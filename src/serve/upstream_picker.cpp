/*
 * Chooses which live proxy serves a request. Without a session, the current proxy is reused for
 * requestsPerProxy requests, and then NextInTurn moves a round-robin cursor over live.proxies.
 * With a session, a map keyed by session holds a proxy url and an expiry, and the proxy is reused
 * while its time lasts and it is still live, untried and wanted. Proxies are remembered by url and
 * looked up in `live` on each call, so a proxy that has left the set is simply not found. Failed
 * makes the next Pick move on, and ForgetExpired sweeps old sessions from time to time.
 */
#include "serve/upstream_picker.h"

#include <algorithm>

namespace pv::serve {

namespace {

bool Tried(std::span<const std::int64_t> tried, std::int64_t id) {
    return std::find(tried.begin(), tried.end(), id) != tried.end();
}

} // namespace

const LiveProxy* UpstreamPicker::Pick(const LiveSet& live, const std::string& session,
                                      std::span<const std::int64_t> tried, std::int64_t nowMs,
                                      const LiveFilter& wanted) {
    if (session.empty()) {
        const LiveProxy* current = live.Find(currentUrl_);
        // usesOfCurrent_ counts the picks of the current proxy. For example, with requestsPerProxy
        // 3, picks one to three return the same proxy and the fourth moves on.
        if (current != nullptr && usesOfCurrent_ < settings_.requestsPerProxy &&
            settings_.filter.Matches(*current) && wanted.Matches(*current) &&
            !Tried(tried, current->id)) {
            ++usesOfCurrent_;
            return current;
        }
        const LiveProxy* next = NextInTurn(live, tried, wanted);
        currentUrl_ = next != nullptr ? next->url : std::string();
        // The count starts at 1 because this pick is the new proxy's first use. When no proxy is
        // left, currentUrl_ is cleared.
        usesOfCurrent_ = 1;
        return next;
    }
    ForgetExpired(nowMs);
    const auto held = sessions_.find(session);
    // An expired entry is not reused, even when the sweep has not removed it yet.
    if (held != sessions_.end() && held->second.expiresAtMs > nowMs) {
        const LiveProxy* kept = live.Find(held->second.url);
        if (kept != nullptr && !Tried(tried, kept->id) && wanted.Matches(*kept)) {
            return kept;
        }
    }
    const LiveProxy* next = NextInTurn(live, tried, wanted);
    if (next == nullptr) {
        // With no proxy left, the session is dropped, so its next Pick starts a new time.
        sessions_.erase(session);
        return nullptr;
    }
    // A session that had a proxy keeps its time; a new one starts it.
    const std::int64_t expires = held != sessions_.end() && held->second.expiresAtMs > nowMs
                                     ? held->second.expiresAtMs
                                     : nowMs + settings_.sessionTtlMs;
    sessions_[session] = Sticky{.url = next->url, .expiresAtMs = expires};
    return next;
}

const LiveProxy* UpstreamPicker::SessionProxy(const LiveSet& live, const std::string& session,
                                              std::int64_t nowMs) const {
    const auto held = sessions_.find(session);
    if (held == sessions_.end() || held->second.expiresAtMs <= nowMs) {
        return nullptr;
    }
    return live.Find(held->second.url);
}

void UpstreamPicker::Failed(const std::string& session) {
    if (session.empty()) {
        // Raising the count to the limit makes the next Pick without a session skip the current
        // proxy.
        usesOfCurrent_ = settings_.requestsPerProxy; // on to the next
    } else {
        sessions_.erase(session);
    }
}

const LiveProxy* UpstreamPicker::NextInTurn(const LiveSet& live,
                                            std::span<const std::int64_t> tried,
                                            const LiveFilter& wanted) {
    const std::size_t count = live.proxies.size();
    for (std::size_t step = 0; step < count; ++step) {
        // The scan starts at the cursor and wraps around, visiting each proxy at most once. For
        // example, with 5 proxies, cursor 3, and proxies 3 and 4 refused, proxy 0 is picked at
        // step 2 and the cursor becomes 1. An empty set makes the count 0, so the loop never runs
        // and nothing is divided by zero.
        const LiveProxy& proxy = live.proxies[(cursor_ + step) % count];
        if (settings_.filter.Matches(proxy) && wanted.Matches(proxy) && !Tried(tried, proxy.id)) {
            cursor_ = (cursor_ + step + 1) % count;
            return &proxy;
        }
    }
    return nullptr;
}

// Sessions ended by their time are dropped once their number has doubled since the last
// sweep: the map stays as large as the sessions in use, at a cost spread over requests.
void UpstreamPicker::ForgetExpired(std::int64_t nowMs) {
    // For example, if the last sweep left 100 sessions, the next sweep waits until the map holds
    // 1224 entries.
    if (sessions_.size() < 2 * sessionsAtLastSweep_ + 1024) {
        return;
    }
    std::erase_if(sessions_,
                  [nowMs](const auto& entry) { return entry.second.expiresAtMs <= nowMs; });
    sessionsAtLastSweep_ = sessions_.size();
}

} // namespace pv::serve
