/*
 * Keeps the ban runs per host and per proxy id under one mutex, with a capped queue of results not
 * yet written to the store. Record applies a result to the runs and queues it. The writer takes
 * the queue with TakeUnwritten, returns failed writes with PutBack, and after reading the store
 * calls Replace, which rebuilds the runs from the stored bans and applies the still-queued results
 * on top again. Expired runs stay in the map; each query treats a run as a ban only while untilMs
 * > nowMs.
 */
#include "serve/ban_book.h"

#include <algorithm>
#include <utility>

namespace pv::serve {

namespace {

// Results held while the store cannot take them; the oldest go first.
constexpr std::size_t kMostUnwritten = 100000;

} // namespace

void BanBook::Record(pool::SiteResult result) {
    const std::lock_guard lock(mutex_);
    // An answer from a pair that has no run changes nothing, so it is neither applied nor queued.
    if (!result.banned) {
        const auto host = runs_.find(result.host);
        if (host == runs_.end() || !host->second.contains(result.id)) {
            return; // no run to end: the store holds none either
        }
    }
    Apply(result);
    unwritten_.push_back(std::move(result));
    if (unwritten_.size() > kMostUnwritten) {
        unwritten_.erase(unwritten_.begin());
    }
}

// Apply takes no lock: both of its callers, Record and Replace, hold mutex_.
void BanBook::Apply(const pool::SiteResult& result) {
    if (!result.banned) {
        const auto host = runs_.find(result.host);
        if (host != runs_.end()) {
            host->second.erase(result.id);
            // A host whose last run ends is removed, so runs_ keeps no empty hosts.
            if (host->second.empty()) {
                runs_.erase(host);
            }
        }
        return;
    }
    // operator[] creates a default run for a new pair. Its inARow and untilMs feed NextBanOf
    // together with the result's time and the settings.
    pool::SiteBan& run = runs_[result.host][result.id];
    const pool::NextBan next = pool::NextBanOf(run.inARow, run.untilMs, result.atMs, settings_);
    // The whole run is replaced, so sinceMs is the time of the latest ban in the run.
    run = pool::SiteBan{.id = result.id,
                        .host = result.host,
                        .sinceMs = result.atMs,
                        .untilMs = next.untilMs,
                        .inARow = next.inARow,
                        .reason = result.reason};
}

bool BanBook::Banned(std::int64_t id, const std::string& host, std::int64_t nowMs) const {
    const std::lock_guard lock(mutex_);
    const auto of = runs_.find(host);
    if (of == runs_.end()) {
        return false;
    }
    const auto run = of->second.find(id);
    // A run whose untilMs equals nowMs is no longer a ban, because the test is strict.
    return run != of->second.end() && run->second.untilMs > nowMs;
}

std::vector<std::int64_t> BanBook::BannedAt(const std::string& host, std::int64_t nowMs) const {
    std::vector<std::int64_t> ids;
    const std::lock_guard lock(mutex_);
    const auto of = runs_.find(host);
    if (of != runs_.end()) {
        for (const auto& [id, run] : of->second) {
            if (run.untilMs > nowMs) {
                ids.push_back(id);
            }
        }
    }
    return ids;
}

// The bans are copied under the lock and sorted after it is released.
std::vector<pool::SiteBan> BanBook::Active(const std::string& host, std::int64_t nowMs) const {
    std::vector<pool::SiteBan> bans;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [of, runs] : runs_) {
            if (!host.empty() && of != host) {
                continue;
            }
            for (const auto& [id, run] : runs) {
                if (run.untilMs > nowMs) {
                    bans.push_back(run);
                }
            }
        }
    }
    std::sort(bans.begin(), bans.end(), [](const pool::SiteBan& a, const pool::SiteBan& b) {
        return a.host != b.host ? a.host < b.host : a.id < b.id;
    });
    return bans;
}

BanBook::Counts BanBook::CountActive(std::int64_t nowMs) const {
    Counts counts;
    const std::lock_guard lock(mutex_);
    for (const auto& [host, runs] : runs_) {
        const auto banned = std::count_if(runs.begin(), runs.end(), [nowMs](const auto& run) {
            return run.second.untilMs > nowMs;
        });
        counts.pairs += static_cast<int>(banned);
        // A host counts once if any of its pairs is banned.
        counts.hosts += banned > 0 ? 1 : 0;
    }
    return counts;
}

std::vector<pool::SiteResult> BanBook::TakeUnwritten() {
    const std::lock_guard lock(mutex_);
    // The queue is left empty, so results recorded after this start a new batch.
    return std::exchange(unwritten_, {});
}

void BanBook::PutBack(std::vector<pool::SiteResult> results) {
    const std::lock_guard lock(mutex_);
    // The put-back results go in front of the ones recorded since, which keeps the queue oldest
    // first. The excess is then trimmed from the front: 99,990 put back plus 20 newer make
    // 100,010, and the first 10 put-back results are dropped.
    results.insert(results.end(), std::make_move_iterator(unwritten_.begin()),
                   std::make_move_iterator(unwritten_.end()));
    unwritten_ = std::move(results);
    if (unwritten_.size() > kMostUnwritten) {
        unwritten_.erase(unwritten_.begin(),
                         unwritten_.begin() +
                             static_cast<std::ptrdiff_t>(unwritten_.size() - kMostUnwritten));
    }
}

void BanBook::Replace(const std::vector<pool::SiteBan>& stored) {
    // The map is built before the lock is taken. For a duplicate host and id in stored, the last
    // one wins.
    std::unordered_map<std::string, std::unordered_map<std::int64_t, pool::SiteBan>> runs;
    for (const pool::SiteBan& ban : stored) {
        runs[ban.host][ban.id] = ban;
    }
    const std::lock_guard lock(mutex_);
    runs_ = std::move(runs);
    for (const pool::SiteResult& result : unwritten_) {
        Apply(result);
    }
}

} // namespace pv::serve
