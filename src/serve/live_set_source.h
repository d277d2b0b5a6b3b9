#pragma once

#include "pool/pool_schedule.h"
#include "pool/pool_store.h"
#include "serve/ban_book.h"
#include "serve/live_set.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pv::serve {

// A span as words: "a minute", "90 seconds", "2 hours", in the largest unit that holds it whole.
std::string DurationWords(std::chrono::milliseconds duration);

// The live set the servers hand proxies out of, read again from the store on a thread of
// its own whenever the pool has changed, at most every `refresh`; and what clients saw of
// the proxies, written back to the store. The servers never wait for the store.
class LiveSetSource {
public:
    struct Options {
        std::chrono::milliseconds refresh{1000};
        // How long the set last read is served while the store cannot be read.
        std::chrono::milliseconds keepWithoutStore{60000};
        pool::ScheduleSettings schedule;
        pool::BanSettings bans;
        std::function<std::int64_t()> wallClockMs;
    };

    // Reads the set once before it returns; throws PoolError when the store cannot be read.
    LiveSetSource(std::unique_ptr<pool::PoolStore> store, Options options);
    ~LiveSetSource();
    LiveSetSource(const LiveSetSource&) = delete;
    LiveSetSource& operator=(const LiveSetSource&) = delete;

    // The set as last read. Any thread.
    std::shared_ptr<const LiveSet> Current() const;
    // A result a client saw, written to the store within moments; false when it is left out
    // because the proxy's last one is recent: at most one success a minute and one failure
    // every five seconds count for a proxy, so that a busy gateway neither floods the store
    // nor outweighs the keeper's checks. Any thread.
    bool Record(pool::ServedResult result);
    // Why the last read or write failed, or else why the keeper beside the servers cannot
    // use the store; empty once both succeed again. Any thread.
    std::string LastError() const;
    // What the keeper that serves through this set meets in the store: empty while its calls
    // succeed. Any thread.
    void SetKeeperError(std::string error);
    // Why the pool file is no longer the one opened (removed, replaced, emptied): the set is
    // read and written no more, and the servers should end. Empty while it is. Any thread.
    std::string LostReason() const;
    // True once the store has failed every read for longer than `keepWithoutStore`: the set
    // is too old to hand out. Any thread.
    bool Stale() const;
    // What a client is told while the set is stale: "the pool's store has not answered for
    // over a minute", with the time the set is kept.
    std::string StaleReason() const;
    std::int64_t Now() const { return options_.wallClockMs(); }
    // The bans sites gave the pool's proxies: what is recorded in it goes to the store with
    // the results clients saw.
    BanBook& Bans() { return bans_; }
    const BanBook& Bans() const { return bans_; }
    // Traffic the gateway carried through a proxy: added to the store's within
    // kTrafficWrite. Any thread.
    void CountTraffic(std::int64_t id, const pool::TrafficFigures& figures);
    // The proxies that carried the most requests (at most kTopTraffic), as the store had
    // them after the last write of traffic; and the keeper's cycles of the last week, read
    // again every kHistoryRead. Any thread.
    std::shared_ptr<const std::vector<pool::TrafficRecord>> TopTraffic() const;
    std::shared_ptr<const std::vector<pool::CycleFigures>> History() const;

    static constexpr auto kTrafficWrite = std::chrono::seconds(5);
    static constexpr std::size_t kTopTraffic = 100;
    static constexpr auto kHistoryRead = std::chrono::minutes(1);
    static constexpr std::int64_t kHistoryMs = 7 * 24 * 3600 * 1000LL;

private:
    void Run();
    void Refresh();
    // Writes the traffic counted since the last write and reads the busiest proxies, when
    // kTrafficWrite has passed (or `now`); and the week's cycles, when kHistoryRead has.
    void WriteTraffic(bool now);
    void ReadHistory();

    std::unique_ptr<pool::PoolStore> store_;
    Options options_;
    BanBook bans_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::shared_ptr<const LiveSet> current_;
    std::vector<pool::ServedResult> pending_;
    // When each proxy's last success and failure counted.
    struct Counted {
        std::int64_t successMs = INT64_MIN / 2;
        std::int64_t failureMs = INT64_MIN / 2;
    };
    std::unordered_map<std::int64_t, Counted> counted_;
    std::size_t countedAtLastSweep_ = 0;
    std::string lastError_;
    std::string keeperError_;
    std::string lost_;
    // Since when every read failed; none while reads succeed.
    std::optional<std::chrono::steady_clock::time_point> unreadSince_;
    std::int64_t readStamp_ = -1;
    std::chrono::steady_clock::time_point lastFullRead_ = std::chrono::steady_clock::now();
    std::unordered_map<std::int64_t, pool::TrafficFigures> traffic_; // not yet written
    std::shared_ptr<const std::vector<pool::TrafficRecord>> topTraffic_;
    std::shared_ptr<const std::vector<pool::CycleFigures>> history_;
    // The refresh thread's alone.
    std::chrono::steady_clock::time_point lastTrafficWrite_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> lastHistoryRead_;
    std::thread thread_;
};

} // namespace pv::serve
