#include "pool/pool_sources.h"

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

} // namespace pv::pool
