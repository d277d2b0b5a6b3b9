/*
 * The real clock's monotonic reading in whole milliseconds, and a sleep that blocks the calling
 * thread.
 */
#include "keep/keep_clock.h"

#include <thread>

namespace pv::keep {

std::int64_t SystemKeepClock::SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SystemKeepClock::SleepFor(std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
}

} // namespace pv::keep
