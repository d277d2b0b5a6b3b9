#pragma once

#include "cli/pool_options.h"
#include "pool/pool_store.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace pv::cli {

// A moment as ISO 8601 in UTC, to the second: "2026-12-14T22:30:05Z".
std::string UtcTime(std::int64_t ms);

// Writes the proxies of a list: as their lines give them (logins included, for the user's
// own use), or their history as JSON lines or CSV with a header (no password). UTF-8.
void WritePoolList(const std::vector<pool::PoolRecord>& records, ListFormat format,
                   std::int64_t nowMs, std::ostream& out);

// The figures of `pool stats`, a line each.
void WritePoolStats(const pool::PoolStats& stats, std::int64_t nowMs, std::ostream& out);

} // namespace pv::cli
