#include "threading/thread_priority.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace pv::threading {

namespace {

// With PRIO_PROCESS, Linux takes a thread id and acts on that one thread.
id_t CurrentThreadId() {
    return static_cast<id_t>(gettid());
}

} // namespace

int CurrentThreadNice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, CurrentThreadId());
    return nice == -1 && errno != 0 ? 0 : nice;
}

bool LowerCurrentThreadPriority(int steps) {
    if (steps <= 0) {
        return true;
    }
    const int nice = std::min(CurrentThreadNice() + steps, kLowestNice);
    return setpriority(PRIO_PROCESS, CurrentThreadId(), nice) == 0;
}

} // namespace pv::threading
