/*
 * Counts a keeper's checks, cycles and store calls, and the sources' fetches, then writes them out
 * as Prometheus text families through MetricsText. KeeperMetrics has CountCheck and the keeper
 * fill its fields, and Write reads them. SourceMetrics guards its per-source map with a mutex,
 * held by both CountFetch and Write.
 */
#include "keep/keeper_metrics.h"

namespace pv::keep {

namespace {

// Checks take from milliseconds to the verify time-out.
constexpr std::array<double, 12> kDelayBounds = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                 1,    2.5,   5,    10,  30,   60};

} // namespace

// Good checks' delays use the bounds above, in seconds; store writes use the shared seconds
// bounds.
KeeperMetrics::KeeperMetrics()
    : checkDelaySeconds(kDelayBounds)
    , storeWriteSeconds(metrics::kSecondsBounds) {}

void KeeperMetrics::CountCheck(bool isGood, http::FailReason reason, std::int64_t delayMs) {
    if (isGood) {
        good.Add();
        // Only good checks observe a delay. It comes in milliseconds and is observed in seconds,
        // so 250 ms becomes 0.25.
        checkDelaySeconds.Observe(static_cast<double>(delayMs) / 1000.0);
        return;
    }
    const auto index = static_cast<std::size_t>(reason);
    // A reason past the array's end is counted in the last slot, kOther's, so no value indexes out
    // of range.
    failed[index < kReasons ? index : kReasons - 1].Add();
}

void KeeperMetrics::Write(metrics::MetricsText& text) const {
    text.Family("proxy_verifier_keeper_checks_total", "counter",
                "Checks the keeper ended, by outcome and, for a failure, its reason.");
    text.Sample("proxy_verifier_keeper_checks_total", {{"outcome", "good"}}, good.Value());
    // Slot 0 gets no sample; every other reason gets one labelled with its key, even at zero.
    for (std::size_t reason = 1; reason < kReasons; ++reason) {
        text.Sample("proxy_verifier_keeper_checks_total",
                    {{"outcome", "failed"},
                     {"reason", http::FailReasonKey(static_cast<http::FailReason>(reason))}},
                    failed[reason].Value());
    }
    text.Family("proxy_verifier_keeper_check_delay_seconds", "histogram",
                "How long good checks took.");
    text.Histogram("proxy_verifier_keeper_check_delay_seconds", {}, checkDelaySeconds.Snapshot());
    text.Single("proxy_verifier_keeper_cycles_total", "counter", "Cycles the keeper ended.",
                cycles.Value());
    text.Single("proxy_verifier_keeper_last_cycle_seconds", "gauge",
                "How long the last cycle that ended took.",
                static_cast<double>(lastCycleMs.Value()) / 1000.0);
    text.Single("proxy_verifier_keeper_due_backlog", "gauge",
                "Proxies due in the cycle under way that are not checked yet.", dueBacklog.Value());
    text.Family("proxy_verifier_keeper_store_write_seconds", "histogram",
                "How long the store took to take a batch of results.");
    text.Histogram("proxy_verifier_keeper_store_write_seconds", {}, storeWriteSeconds.Snapshot());
    text.Single("proxy_verifier_keeper_held_results", "gauge",
                "Results held in memory while the store does not take them.", heldResults.Value());
    text.Single("proxy_verifier_keeper_store_errors_total", "counter",
                "Calls to the store that failed.", storeErrors.Value());
}

void SourceMetrics::CountFetch(const std::string& source, const pool::SourceFetch& fetch) {
    const std::lock_guard lock(mutex_);
    Counts& counts = bySource_[source];
    // The outcome's numeric value picks one of the three slots, named in that order by kOutcomes
    // in Write.
    ++counts.fetches[static_cast<std::size_t>(fetch.outcome)];
    counts.found += static_cast<std::uint64_t>(fetch.found);
    counts.added += static_cast<std::uint64_t>(fetch.added);
}

void SourceMetrics::Write(metrics::MetricsText& text) const {
    constexpr const char* kOutcomes[] = {"fetched", "not_modified", "failed"};
    const std::lock_guard lock(mutex_);
    text.Family("proxy_verifier_source_fetches_total", "counter",
                "Fetches of each source, by outcome.");
    // The map is ordered, so sources come out sorted by name.
    for (const auto& [source, counts] : bySource_) {
        for (std::size_t outcome = 0; outcome < counts.fetches.size(); ++outcome) {
            text.Sample("proxy_verifier_source_fetches_total",
                        {{"source", source}, {"outcome", kOutcomes[outcome]}},
                        counts.fetches[outcome]);
        }
    }
    text.Family("proxy_verifier_source_proxies_found_total", "counter",
                "Proxies the fetched lists of each source held.");
    for (const auto& [source, counts] : bySource_) {
        text.Sample("proxy_verifier_source_proxies_found_total", {{"source", source}},
                    counts.found);
    }
    text.Family("proxy_verifier_source_proxies_new_total", "counter",
                "Proxies of each source's lists that were new to the pool.");
    for (const auto& [source, counts] : bySource_) {
        text.Sample("proxy_verifier_source_proxies_new_total", {{"source", source}}, counts.added);
    }
}

} // namespace pv::keep
