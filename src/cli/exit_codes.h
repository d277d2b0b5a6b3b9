#pragma once

namespace pv::cli {

enum ExitCode : int {
    kExitDone = 0,
    kExitUsage = 1,
    kExitFile = 2,
    kExitNotStarted = 3, // the system would not start the run thread
    kExitInterrupted = 130,
};

} // namespace pv::cli
