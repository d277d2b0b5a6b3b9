#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pv::metrics {

// A count that only grows; any thread adds to it without a lock.
class Counter {
public:
    void Add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

// A figure that goes up and down; any thread sets it without a lock.
class Gauge {
public:
    void Set(std::int64_t value) { value_.store(value, std::memory_order_relaxed); }
    void Add(std::int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
    std::int64_t Value() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> value_{0};
};

// What a histogram holds at one moment: the count in each bucket (not cumulative; the last
// one is past the highest bound), the sum and the count of all observations.
struct HistogramSnapshot {
    std::span<const double> bounds;
    std::vector<std::uint64_t> buckets;
    double sum = 0;
    std::uint64_t count = 0;
};

// Observations sorted into buckets by fixed upper bounds, as Prometheus' histograms are;
// any thread observes without a lock. `bounds` ascend and outlive the histogram.
class Histogram {
public:
    explicit Histogram(std::span<const double> bounds);

    void Observe(double value);
    HistogramSnapshot Snapshot() const;

private:
    std::span<const double> bounds_;
    std::vector<std::atomic<std::uint64_t>> buckets_;
    std::atomic<double> sum_{0};
};

// Bounds in seconds for what takes from a tenth of a millisecond to a minute.
inline constexpr std::array<double, 16> kSecondsBounds = {
    0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
    0.05,   0.1,     0.25,   0.5,   1,      2.5,   10,   60};

} // namespace pv::metrics
