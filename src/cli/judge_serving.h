#pragma once

#include "server/listen_address.h"

#include <atomic>
#include <ostream>

namespace pv::cli {

// Serves the judge page at `listen` until `interrupts` is above 0; tells `err` where it
// listens, and, unless quiet, logs each request there. Returns the exit code.
int ServeJudge(const server::ListenAddress& listen, bool quiet, std::ostream& err,
               const std::atomic<int>& interrupts);

} // namespace pv::cli
