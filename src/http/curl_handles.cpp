/*
 * Sets up libcurl globally once, and keeps finished multi handles in a per-thread cache. Because
 * the cache is thread_local, it needs no lock and a handle never moves between threads. The cache
 * is destroyed when its thread ends, and that frees the handles it still keeps.
 */
#include "http/curl_handles.h"

#include <mutex>
#include <vector>

namespace pv::http {

namespace {

class MultiHandleCache {
public:
    MultiHandle Take() {
        if (kept_.empty()) {
            // With nothing kept, a fresh handle is made. That handle is null if curl_multi_init
            // fails, so callers must check it.
            return MultiHandle(curl_multi_init());
        }
        MultiHandle handle = std::move(kept_.back());
        kept_.pop_back();
        return handle;
    }
    void Keep(MultiHandle multi) {
        // Null handles, and any handle past the second, are not kept; the MultiHandle frees them
        // as it goes out of scope.
        if (multi && kept_.size() < kKept) {
            kept_.push_back(std::move(multi));
        }
    }

private:
    static constexpr std::size_t kKept = 2;
    std::vector<MultiHandle> kept_;
};

MultiHandleCache& ThisThreadsCache() {
    thread_local MultiHandleCache cache;
    return cache;
}

} // namespace

void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

MultiHandle TakeMultiHandle() {
    return ThisThreadsCache().Take();
}

void KeepMultiHandle(MultiHandle multi) {
    ThisThreadsCache().Keep(std::move(multi));
}

} // namespace pv::http
