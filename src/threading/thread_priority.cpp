/*
 * Reads and sets one thread's nice value through getpriority and setpriority.
 */
#include "threading/thread_priority.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace pv::threading {

std::optional<int> ThreadNice(pid_t tid) {
    // A nice value of -1 is valid, so only errno, cleared first, marks a failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) {
        return std::nullopt;
    }
    return nice;
}

bool SetThreadNice(pid_t tid, int nice) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

int CurrentThreadNice() {
    return ThreadNice(gettid()).value_or(0);
}

} // namespace pv::threading
