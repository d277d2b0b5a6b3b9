/*
 * Keeps a histogram's buckets and sum in atomics so Observe needs no lock, and Snapshot copies
 * them with relaxed loads into a plain snapshot for rendering.
 */
#include "metrics/metric_values.h"

#include <algorithm>

namespace pv::metrics {

Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds)
    , buckets_(bounds.size() + 1) {}

void Histogram::Observe(double value) {
    // lower_bound picks the first bound not below the value, so a value equal to a bound lands in
    // that bucket and one past every bound in the extra last bucket; e.g. 0.001 lands in bucket 3
    // of kSecondsBounds.
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(value, std::memory_order_relaxed);
}

HistogramSnapshot Histogram::Snapshot() const {
    HistogramSnapshot snapshot{.bounds = bounds_, .buckets = {}, .sum = 0, .count = 0};
    snapshot.buckets.reserve(buckets_.size());
    for (const auto& bucket : buckets_) {
        snapshot.buckets.push_back(bucket.load(std::memory_order_relaxed));
    }
    snapshot.sum = sum_.load(std::memory_order_relaxed);
    // The count is the buckets' sum, so that a scrape during an observation agrees with itself.
    snapshot.count = 0;
    for (const std::uint64_t n : snapshot.buckets) {
        snapshot.count += n;
    }
    return snapshot;
}

} // namespace pv::metrics
