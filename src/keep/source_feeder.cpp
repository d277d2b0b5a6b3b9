/*
 * Feeds a pool from its sources in rounds: FetchDue walks the store's sources once and hands each
 * that is on and due to FetchIntoPool, counting a written fetch in the metrics, and Run repeats
 * the rounds, waiting longer after the store fails.
 */
#include "keep/source_feeder.h"

namespace pv::keep {

int SourceFeeder::FetchDue(const std::function<bool()>& stopAsked) {
    int fetched = 0;
    SourceFetchLimits limits = limits_;
    // A copy, so the caller's stop test reaches the fetch itself while limits_ keeps none.
    limits.stopAsked = stopAsked;
    for (const pool::SourceRecord& source : store_.Sources()) {
        if (stopAsked()) {
            break;
        }
        if (source.standing.disabled.empty() && source.standing.dueAtMs <= clock_.NowMs()) {
            const std::optional<pool::SourceFetch> fetch =
                FetchIntoPool(store_, source, limits, clock_);
            if (fetch && metrics_ != nullptr) {
                metrics_->CountFetch(source.settings.name, *fetch);
            }
            ++fetched;
        }
    }
    return fetched;
}

void SourceFeeder::Run(const std::function<bool()>& stopAsked) {
    while (!stopAsked()) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLook);
        try {
            FetchDue(stopAsked);
        } catch (const pool::PoolError&) {
            // Sources wait for the store as the checks' results do; `pool source list` shows
            // what each last brought.
            wait = std::chrono::duration_cast<std::chrono::milliseconds>(kStoreRetry);
        }
        // The wait is slept in 100 ms steps so that a stop ends it within a tenth of a second, not
        // after the whole 1 s or 5 s.
        for (auto slept = std::chrono::milliseconds(0); slept < wait && !stopAsked();
             slept += std::chrono::milliseconds(100)) {
            clock_.SleepFor(std::chrono::milliseconds(100));
        }
    }
}

} // namespace pv::keep
