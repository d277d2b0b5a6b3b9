#pragma once

#include <optional>
#include <sys/types.h>

namespace pv::threading {

// The lowest scheduling priority (highest nice value) an unprivileged thread may take.
inline constexpr int kLowestNice = 19;

// Lowers the calling thread's scheduling priority by `steps` nice values, down to
// kLowestNice at most. Threads it starts afterwards inherit the lower priority. False when
// the system refuses. Linux schedules each thread on its own, so this touches no other
// thread of the process.
bool LowerCurrentThreadPriority(int steps);

// The calling thread's nice value.
int CurrentThreadNice();

// The nice value of one thread of the process, by its kernel thread id; none when the
// system refuses. With PRIO_PROCESS, Linux takes a thread id and acts on that one thread.
std::optional<int> ThreadNice(pid_t tid);
bool SetThreadNice(pid_t tid, int nice);

} // namespace pv::threading
