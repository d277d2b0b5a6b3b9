#pragma once

#include "keep/cycle_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pv::keep {

// A cycle's checks as they end.
struct CycleProgress {
    int cycle = 0;
    int total = 0;
    CheckCounts counts;
};

// A cycle that has ended and whose figures the store took.
struct CycleEnded {
    int cycle = 0;
    int checked = 0;
    int live = 0;
    std::int64_t endedMs = 0;
};

// What happens to a keeper, for whoever watches it: the command line prints it, servers beside
// the keeper answer their health by it. Called on the keeper's thread.
class KeepSink {
public:
    virtual ~KeepSink() = default;
    virtual void Progress(const CycleProgress& progress) = 0;
    virtual void CycleEnded(const CycleEnded& cycle) = 0;
    // The store failed a read (`why`), for the `first` time since it last answered; the keeper
    // looks for it again every second.
    virtual void StoreLost(const std::string& why, bool first) = 0;
    // It answers reads again.
    virtual void StoreBack() = 0;
    // Its writes failed (`why`): checks go on, at most `most` results held meanwhile.
    virtual void WritesHeld(const std::string& why, std::size_t most) = 0;
    // It took writes again: `written` held results, at most `heldMost` held at once,
    // `dropped` let go as more came.
    virtual void WritesBack(std::size_t written, std::size_t heldMost, std::size_t dropped) = 0;
    // The pool's file is no longer the one opened (`why`): the keeper ends without writing.
    virtual void StoreReplaced(const std::string& why) = 0;
    // The keeper ends with `held` results it could not write.
    virtual void HeldUnwritten(std::size_t held) = 0;
};

} // namespace pv::keep
