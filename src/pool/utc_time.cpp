/*
 * Formats epoch milliseconds as UTC to the second with gmtime_r and strftime, dropping the
 * milliseconds.
 */
#include "pool/utc_time.h"

#include <ctime>

namespace pv::pool {

std::string UtcTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace pv::pool
