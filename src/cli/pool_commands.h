#pragma once

#include "cli/pool_options.h"

#include <atomic>
#include <ostream>

namespace pv::cli {

// Runs a pool command: add, remove, list, stats, or keep (until `interrupts` is above 0).
// Each change of `logReopens` asks the access log to reopen its file. Returns the exit code.
int RunPoolCommand(const PoolCommand& command, std::ostream& out, std::ostream& err,
                   const std::atomic<int>& interrupts,
                   const std::atomic<int>* logReopens = nullptr);

} // namespace pv::cli
