#pragma once

#include "cli/pool_options.h"

#include <cstdint>
#include <functional>
#include <ostream>

namespace pv::cli {

// Runs `pool source add|list|remove|fetch`. Throws PoolError when the store fails.
int RunSourceCommand(const PoolCommand& command, std::ostream& out, std::ostream& err,
                     const std::function<std::int64_t()>& wallClockMs);

} // namespace pv::cli
