#pragma once

#include <cstdint>
#include <string>

namespace pv::pool {

// A time in milliseconds since the epoch as ISO 8601 in UTC to the second:
// "2026-12-14T09:30:00Z".
std::string UtcTime(std::int64_t ms);

} // namespace pv::pool
