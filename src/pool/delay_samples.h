#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::pool {

inline constexpr std::int64_t kHourMs = 60 * 60 * 1000;
inline constexpr std::int64_t kDayMs = 24 * kHourMs;
// Raw results are kept a day (the hours up to this one and 23 before), then summed per proxy
// and day; the sums are kept this many days.
inline constexpr int kDaysOfSums = 30;

// A proxy's raw results of one hour, as the store keeps them for a day: two bytes each, the
// delay in milliseconds or a mark for a failure, appended as they come. Their time within
// the hour is not kept: what they answer (delays over the day, daily sums) needs none.
inline constexpr std::size_t kDelaySampleBytes = 2;

void AppendDelaySample(std::string& samples, bool success, std::int64_t delayMs);

struct DelaySample {
    bool success = false;
    std::int64_t delayMs = 0; // of a success; at most 65534
};

// The samples of an hour's record; a trailing part too short for a sample is passed over.
std::vector<DelaySample> ReadDelaySamples(std::string_view samples);

// The delay below which `percent` of `delays` lie (nearest rank); nothing when there are none.
// Reorders `delays`.
std::optional<std::int64_t> DelayPercentile(std::vector<std::int64_t>& delays, int percent);

} // namespace pv::pool
