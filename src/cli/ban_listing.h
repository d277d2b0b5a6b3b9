#pragma once

#include "cli/pool_options.h"
#include "pool/pool_store.h"

#include <ostream>
#include <string>
#include <vector>

namespace pv::cli {

// Writes the pairs banned at `nowMs`, of `host` (empty: every host), by host, then proxy: a
// line each for a reader, or a JSON line each. A proxy is named by its host and port, never
// its login.
void WriteBans(pool::PoolStore& store, const std::string& host, std::int64_t nowMs,
               ListFormat format, std::ostream& out);

} // namespace pv::cli
