/*
 * Runs one thread that takes what clients saw (served results, site results, traffic), writes it
 * to the store, and rereads the live set and the week's cycles when due. Readers on any thread get
 * the last read as shared pointers copied under `mutex_`, so no server call waits on the store.
 * The constructor reads once before starting the thread. The destructor sets `stopping_` and
 * joins, and `Run` then writes what is still pending. `Record` thins results per proxy before they
 * queue.
 */
#include "serve/live_set_source.h"

#include <algorithm>

namespace pv::serve {

namespace {

// Results a client saw wait at most this long for their write.
constexpr auto kWriteWait = std::chrono::milliseconds(200);
// Uptimes and recent counts move with the clock: read again this often even when the pool
// has not changed.
constexpr auto kLongestUnread = std::chrono::seconds(30);
// The least time, in the results' own milliseconds, between two counted successes or two counted
// failures of one proxy in `Record`.
constexpr std::int64_t kSuccessGapMs = 60 * 1000;
constexpr std::int64_t kFailureGapMs = 5 * 1000;
// What clients saw, held while the store cannot take it.
constexpr std::size_t kMostUnwritten = 100000;

} // namespace

// Takes the first unit, largest first, that divides the span exactly. For 90000 ms: a day, an hour
// and a minute fail (90000 % 60000 is 30000), a second fits, giving "90 seconds"; 60000 gives "a
// minute". Zero or negative spans match no unit and fall through to "0 milliseconds" or the like.
std::string DurationWords(std::chrono::milliseconds duration) {
    struct Unit {
        std::int64_t ms;
        const char* one;
        const char* many;
    };
    constexpr Unit kUnits[] = {{24 * 3600 * 1000, "a day", "days"},
                               {3600 * 1000, "an hour", "hours"},
                               {60 * 1000, "a minute", "minutes"},
                               {1000, "a second", "seconds"},
                               {1, "a millisecond", "milliseconds"}};
    const std::int64_t ms = duration.count();
    for (const Unit& unit : kUnits) {
        if (ms >= unit.ms && ms % unit.ms == 0) {
            return ms == unit.ms ? unit.one : std::to_string(ms / unit.ms) + " " + unit.many;
        }
    }
    return std::to_string(ms) + " milliseconds";
}

LiveSetSource::LiveSetSource(std::unique_ptr<pool::PoolStore> store, Options options)
    : store_(std::move(store))
    , options_(std::move(options))
    , bans_(options_.bans) {
    // The stamp is taken before the read, so a change made during the read leaves a newer stamp
    // and is read again by `Refresh`.
    readStamp_ = store_->ChangeStamp();
    current_ = std::make_shared<const LiveSet>(ReadLiveSet(*store_, Now()));
    bans_.Replace(store_->SiteBans({}, Now()));
    topTraffic_ =
        std::make_shared<const std::vector<pool::TrafficRecord>>(store_->TopTraffic(kTopTraffic));
    history_ = std::make_shared<const std::vector<pool::CycleFigures>>();
    // Started last, so every member `Run` touches is already set.
    thread_ = std::thread([this] { Run(); });
}

LiveSetSource::~LiveSetSource() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock so `Run` cannot miss it between its check and its wait. The join then
        // lets `Run` write what is pending.
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

std::shared_ptr<const LiveSet> LiveSetSource::Current() const {
    const std::lock_guard lock(mutex_);
    return current_;
}

bool LiveSetSource::Record(pool::ServedResult result) {
    const std::lock_guard lock(mutex_);
    // A new entry starts at INT64_MIN / 2, so a proxy's first result always counts and the
    // subtraction cannot overflow. A success at 1000 and another at 50000: 49000 < 60000, so the
    // second is dropped.
    Counted& last = counted_[result.id];
    std::int64_t& at = result.success ? last.successMs : last.failureMs;
    if (result.atMs - at < (result.success ? kSuccessGapMs : kFailureGapMs)) {
        return false;
    }
    at = result.atMs;
    pending_.push_back(std::move(result));
    // Proxies whose last result is older than any gap are forgotten once the map has doubled.
    if (counted_.size() >= 2 * countedAtLastSweep_ + 1024) {
        const std::int64_t now = pending_.back().atMs;
        std::erase_if(counted_, [now](const auto& entry) {
            return now - std::max(entry.second.successMs, entry.second.failureMs) >= kSuccessGapMs;
        });
        countedAtLastSweep_ = counted_.size();
    }
    return true;
}

void LiveSetSource::CountTraffic(std::int64_t id, const pool::TrafficFigures& figures) {
    const std::lock_guard lock(mutex_);
    traffic_[id].Add(figures);
}

std::shared_ptr<const std::vector<pool::TrafficRecord>> LiveSetSource::TopTraffic() const {
    const std::lock_guard lock(mutex_);
    return topTraffic_;
}

std::shared_ptr<const std::vector<pool::CycleFigures>> LiveSetSource::History() const {
    const std::lock_guard lock(mutex_);
    return history_;
}

// Swapping under the lock lets `CountTraffic` go on adding while the store is written without the
// lock. On failure the figures are added back and the error rethrown to `Run`. The busiest list is
// read only after a write succeeds.
void LiveSetSource::WriteTraffic(bool now) {
    if (!now && std::chrono::steady_clock::now() - lastTrafficWrite_ < kTrafficWrite) {
        return;
    }
    lastTrafficWrite_ = std::chrono::steady_clock::now();
    std::unordered_map<std::int64_t, pool::TrafficFigures> counted;
    {
        const std::lock_guard lock(mutex_);
        counted.swap(traffic_);
    }
    if (counted.empty()) {
        return;
    }
    std::vector<pool::UpstreamTraffic> traffic;
    traffic.reserve(counted.size());
    for (const auto& [id, figures] : counted) {
        traffic.push_back(pool::UpstreamTraffic{.id = id, .figures = figures});
    }
    try {
        store_->AddTraffic(traffic);
    } catch (const pool::PoolError&) {
        // Added to what is counted meanwhile, and written with it.
        const std::lock_guard lock(mutex_);
        for (const auto& [id, figures] : counted) {
            traffic_[id].Add(figures);
        }
        throw;
    }
    auto top =
        std::make_shared<const std::vector<pool::TrafficRecord>>(store_->TopTraffic(kTopTraffic));
    const std::lock_guard lock(mutex_);
    topTraffic_ = std::move(top);
}

void LiveSetSource::ReadHistory() {
    const auto now = std::chrono::steady_clock::now();
    // A cycle that ended since the last read shows at once; else the week is read again
    // now and then, as old cycles drop out of it.
    const std::optional<pool::CycleFigures> last = Current()->lastCycle;
    const std::shared_ptr<const std::vector<pool::CycleFigures>> before = History();
    // A cycle counts as new when the history is empty or ends before the live set's last cycle.
    const bool newCycle = last && (before->empty() || before->back().endedMs < last->endedMs);
    // `lastHistoryRead_` is empty on the first call, so that call always reads.
    if (!newCycle && lastHistoryRead_ && now - *lastHistoryRead_ < kHistoryRead) {
        return;
    }
    lastHistoryRead_ = now;
    auto history =
        std::make_shared<const std::vector<pool::CycleFigures>>(store_->Cycles(Now() - kHistoryMs));
    const std::lock_guard lock(mutex_);
    history_ = std::move(history);
}

void LiveSetSource::SetKeeperError(std::string error) {
    std::lock_guard lock(mutex_);
    keeperError_ = std::move(error);
}

std::string LiveSetSource::LastError() const {
    const std::lock_guard lock(mutex_);
    // The set's own read or write error takes precedence over the keeper's.
    return lastError_.empty() ? keeperError_ : lastError_;
}

std::string LiveSetSource::StaleReason() const {
    return "the pool's store has not answered for over " + DurationWords(options_.keepWithoutStore);
}

std::string LiveSetSource::LostReason() const {
    const std::lock_guard lock(mutex_);
    return lost_;
}

bool LiveSetSource::Stale() const {
    const std::lock_guard lock(mutex_);
    return unreadSince_ &&
           std::chrono::steady_clock::now() - *unreadSince_ > options_.keepWithoutStore;
}

// Waits at most the lesser of 200 ms and `refresh`. Only the destructor notifies, so each pass
// mostly starts on a timeout. Queues are swapped out under the lock, and the store is called with
// the lock released.
void LiveSetSource::Run() {
    auto lastRead = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::min(kWriteWait, options_.refresh));
        if (stopping_) {
            break;
        }
        std::vector<pool::ServedResult> results;
        results.swap(pending_);
        std::vector<pool::SiteResult> siteResults = bans_.TakeUnwritten();
        const bool due = std::chrono::steady_clock::now() - lastRead >= options_.refresh;
        lock.unlock();
        // Returns without the closing write below, so nothing more is written to the file.
        if (std::optional<std::string> gone = store_->Lost()) {
            // Nothing more goes into a file someone else made; the servers are told to end.
            lock.lock();
            lastError_ = *gone;
            lost_ = std::move(*gone);
            pending_.clear();
            return;
        }
        std::string error;
        // With no results there is nothing to keep, so this starts true.
        bool written = results.empty();
        try {
            if (!results.empty()) {
                store_->RecordServed(results, options_.schedule);
                written = true;
            }
            if (!siteResults.empty()) {
                store_->RecordSiteResults(siteResults, bans_.Settings());
                // Cleared once written, so that `PutBack` gets back only what did not reach the
                // store.
                siteResults.clear();
            }
            WriteTraffic(false);
            if (due) {
                lastRead = std::chrono::steady_clock::now();
                Refresh();
                ReadHistory();
            }
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        if (!siteResults.empty()) {
            bans_.PutBack(std::move(siteResults));
        }
        lock.lock();
        // Unwritten results go before those queued meanwhile, keeping the oldest first. Trimming
        // to kMostUnwritten then drops the oldest: with 100050 queued, the first 50 go.
        if (!written) {
            // Written once the store answers again; a store away for long costs the oldest.
            results.insert(results.end(), std::make_move_iterator(pending_.begin()),
                           std::make_move_iterator(pending_.end()));
            pending_ = std::move(results);
            if (pending_.size() > kMostUnwritten) {
                pending_.erase(pending_.begin(),
                               pending_.begin() +
                                   static_cast<std::ptrdiff_t>(pending_.size() - kMostUnwritten));
            }
        }
        // Only a failure or a due read changes the error, so a write-only pass that succeeds
        // leaves a read's error standing.
        if (!error.empty() || due) {
            lastError_ = error;
        }
        if (due) {
            if (error.empty()) {
                unreadSince_.reset();
            } else if (!unreadSince_) {
                unreadSince_ = lastRead;
            }
        }
    }
    // What clients saw in the last moments is written before the servers go.
    try {
        // The lock is held again here, so this writes everything `Record` queued up to the end.
        // Errors are swallowed because the destructor has no caller to tell.
        if (!pending_.empty()) {
            store_->RecordServed(pending_, options_.schedule);
        }
        if (const std::vector<pool::SiteResult> last = bans_.TakeUnwritten(); !last.empty()) {
            store_->RecordSiteResults(last, bans_.Settings());
        }
        lock.unlock();
        WriteTraffic(true);
    } catch (const std::exception&) {
    }
}

// Reads the set again when the pool has changed since the last read.
void LiveSetSource::Refresh() {
    // Rereads also every kLongestUnread with an unchanged stamp. `readStamp_` and `lastFullRead_`
    // are touched only by the constructor, before the thread starts, and by this thread.
    const std::int64_t stamp = store_->ChangeStamp();
    const auto now = std::chrono::steady_clock::now();
    if (stamp == readStamp_ && now - lastFullRead_ < kLongestUnread) {
        return;
    }
    std::shared_ptr<const LiveSet> before = Current();
    // The set before is passed on so that sources' figures younger than kSourceFiguresKeptMs are
    // taken from it.
    auto set = std::make_shared<const LiveSet>(ReadLiveSet(*store_, Now(), before.get()));
    const std::vector<pool::SiteBan> bans = store_->SiteBans({}, Now());
    bans_.Replace(bans);
    readStamp_ = stamp;
    lastFullRead_ = now;
    const std::lock_guard lock(mutex_);
    current_ = std::move(set);
}

} // namespace pv::serve
