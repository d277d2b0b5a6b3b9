#pragma once

#include "cli/pool_options.h"
#include "pool/pool_sources.h"

#include <cstdint>
#include <ostream>
#include <vector>

namespace pv::cli {

// Writes each source, its last fetch and what its proxies became: a few lines each for a
// reader, or a JSON line each, or CSV under a header line. No login is shown.
void WriteSources(const std::vector<pool::SourceRecord>& sources,
                  const std::vector<pool::SourceFigures>& figures, ListFormat format,
                  std::ostream& out);

// One fetch as `pool source fetch` tells it: "fetched, 3 proxies (1 new), 120 B in 4 ms, HTTP
// 200", or why it failed.
std::string FetchSummary(const pool::SourceFetch& fetch);

// "45s", "30m", "2h 10m", "3d 4h".
std::string SpanText(std::int64_t ms);

} // namespace pv::cli
