/*
 * Helpers for showing and summing a pool's sources: a location without its login, one source's
 * figures picked out of all, a median of lifetimes, and least yields converted to and from basis
 * points.
 */
#include "pool/pool_sources.h"

#include <algorithm>

namespace pv::pool {

std::string ShownLocation(std::string_view location) {
    const std::size_t scheme = location.find("://");
    if (scheme == std::string_view::npos) {
        return std::string(location);
    }
    const std::size_t hostStart = scheme + 3;
    const std::size_t hostEnd = location.find_first_of("/?#", hostStart);
    const std::string_view authority =
        location.substr(hostStart, hostEnd == std::string_view::npos ? std::string_view::npos
                                                                     : hostEnd - hostStart);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(location);
    }
    return std::string(location.substr(0, hostStart)) +
           std::string(location.substr(hostStart + at + 1));
}

const SourceFigures* FiguresOfSource(const std::vector<SourceFigures>& figures,
                                     std::int64_t sourceId) {
    const auto found = std::find_if(figures.begin(), figures.end(),
                                    [sourceId](const auto& of) { return of.sourceId == sourceId; });
    return found == figures.end() ? nullptr : &*found;
}

std::optional<std::int64_t> MedianLifetime(std::vector<std::int64_t>& lifetimes) {
    if (lifetimes.empty()) {
        return std::nullopt;
    }
    // Index size/2 is the upper middle of an even count. nth_element only partly sorts, putting
    // that element where a full sort would.
    const auto middle = lifetimes.begin() + static_cast<std::ptrdiff_t>(lifetimes.size() / 2);
    std::nth_element(lifetimes.begin(), middle, lifetimes.end());
    return *middle;
}

std::int64_t BasisPointsOf(double percent) {
    // Adding 0.5 before truncating rounds a non-negative percent to the nearest basis point: 37.5
    // gives 3750.
    return static_cast<std::int64_t>(percent * 100.0 + 0.5);
}

double PercentOfBasisPoints(std::int64_t basisPoints) {
    return static_cast<double>(basisPoints) / 100.0;
}

} // namespace pv::pool
