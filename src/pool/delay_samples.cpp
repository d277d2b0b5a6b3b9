/*
 * Packs a proxy's check results into two little-endian bytes each and reads them back. It also
 * picks a nearest-rank percentile from a list of delays. Successful delays are clamped below the
 * failure mark, so the two never collide.
 */
#include "pool/delay_samples.h"

#include <algorithm>

namespace pv::pool {

namespace {

constexpr std::uint16_t kFailureMark = 0xFFFF;
constexpr std::int64_t kLongestDelay = kFailureMark - 1;

} // namespace

void AppendDelaySample(std::string& samples, bool success, std::int64_t delayMs) {
    // 70000 ms is kept as 65534 and a negative delay as 0; 0xFFFF is left for failures.
    const auto delay =
        success ? static_cast<std::uint16_t>(std::clamp<std::int64_t>(delayMs, 0, kLongestDelay))
                : kFailureMark;
    // Low byte first: 300 ms (0x012C) is stored as 0x2C, then 0x01.
    samples += static_cast<char>(delay & 0xFF);
    samples += static_cast<char>(delay >> 8);
}

std::vector<DelaySample> ReadDelaySamples(std::string_view samples) {
    std::vector<DelaySample> read;
    read.reserve(samples.size() / kDelaySampleBytes);
    const auto byte = [&samples](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(samples[at]));
    };
    for (std::size_t at = 0; at + kDelaySampleBytes <= samples.size(); at += kDelaySampleBytes) {
        const unsigned delay = byte(at) | (byte(at + 1) << 8);
        read.push_back(DelaySample{
            .success = delay != kFailureMark,
            .delayMs = delay == kFailureMark ? 0 : static_cast<std::int64_t>(delay),
        });
    }
    return read;
}

std::optional<std::int64_t> DelayPercentile(std::vector<std::int64_t>& delays, int percent) {
    if (delays.empty()) {
        return std::nullopt;
    }
    // Nearest rank: the smallest value with at least `percent` of the values at or below it.
    const std::size_t rank =
        std::max<std::size_t>(1, (delays.size() * static_cast<std::size_t>(percent) + 99) / 100);
    const auto nth = delays.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    std::nth_element(delays.begin(), nth, delays.end());
    return *nth;
}

} // namespace pv::pool
