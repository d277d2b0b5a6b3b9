#pragma once

#include "cli/pool_options.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace pv::cli {

// Keeps the pool at `path` until `interrupts` is above 0: checks what is due, new proxies
// first, with the engine's checks, and writes the results in a transaction about every
// second; idle, it sleeps until the next proxy falls due (at most a few seconds, less when
// proxies are added). Once an hour, the store's upkeep. A line per cycle on `out`; progress on
// a terminal. `wallClockMs`: the time the schedule runs on. With `serve` naming servers, they
// serve the pool meanwhile. Returns the exit code: 0 once interrupted; 1 for bad usage (no
// page or feature); 2 when the pool cannot be kept or served, or its file was removed,
// replaced or emptied under the keeper.
int KeepPool(const std::string& path, const KeepOptions& options, const ServeOptions& serve,
             std::ostream& out, std::ostream& err, const std::atomic<int>& interrupts,
             const std::function<std::int64_t()>& wallClockMs);

} // namespace pv::cli
