#pragma once

#include "http/request_failure.h"
#include "metrics/metric_values.h"
#include "metrics/metrics_text.h"
#include "pool/pool_sources.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace pv::keep {

// What a keeper counts for Prometheus; its thread counts, any thread writes them out.
struct KeeperMetrics {
    static constexpr std::size_t kReasons = static_cast<std::size_t>(http::FailReason::kOther) + 1;

    KeeperMetrics();

    // A check that ended: good (with its delay), or failed for `reason`.
    void CountCheck(bool good, http::FailReason reason, std::int64_t delayMs);
    void Write(metrics::MetricsText& text) const;

    metrics::Counter good;
    std::array<metrics::Counter, kReasons> failed; // by FailReason
    metrics::Histogram checkDelaySeconds;          // of good checks
    metrics::Counter cycles;
    metrics::Gauge lastCycleMs;
    metrics::Gauge dueBacklog; // proxies of the cycle under way not yet checked
    metrics::Histogram storeWriteSeconds;
    metrics::Gauge heldResults;
    metrics::Counter storeErrors;
};

// What the sources' fetches brought, by source; its feeder counts, any thread writes them out.
class SourceMetrics {
public:
    void CountFetch(const std::string& source, const pool::SourceFetch& fetch);
    void Write(metrics::MetricsText& text) const;

private:
    struct Counts {
        std::array<std::uint64_t, 3> fetches{}; // by SourceOutcome
        std::uint64_t found = 0;
        std::uint64_t added = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Counts> bySource_;
};

// Measures a store call into `seconds`, when there is a histogram.
class StoreTimer {
public:
    explicit StoreTimer(metrics::Histogram* seconds)
        : seconds_(seconds)
        , start_(std::chrono::steady_clock::now()) {}
    ~StoreTimer() {
        if (seconds_ != nullptr) {
            seconds_->Observe(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
        }
    }
    StoreTimer(const StoreTimer&) = delete;
    StoreTimer& operator=(const StoreTimer&) = delete;

private:
    metrics::Histogram* seconds_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace pv::keep
