#pragma once

#include "cli/pool_options.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace pv::cli {

// `keep`: keeps the pool at `path` with the engine's checks (see keep::Keeper) until
// `interrupts` is above 0, telling a line per cycle on `out`, progress on a terminal and the
// store's troubles on `err`. `wallClockMs`: the time the schedule runs on. With `serve`
// naming servers, they serve the pool meanwhile. Returns the exit code: 0 once interrupted;
// 1 for bad usage (no page or feature); 2 when the pool cannot be kept or served, its checks
// cannot start, or its file was removed, replaced or emptied under the keeper. Each change of
// `logReopens` asks the access log to reopen its file.
int KeepPool(const std::string& path, const KeepOptions& options, const ServeOptions& serve,
             std::ostream& out, std::ostream& err, const std::atomic<int>& interrupts,
             const std::function<std::int64_t()>& wallClockMs,
             const std::atomic<int>* logReopens = nullptr);

} // namespace pv::cli
