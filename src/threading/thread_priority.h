#pragma once

#include <optional>
#include <sys/types.h>

namespace pv::threading {

// The lowest scheduling priority (highest nice value) an unprivileged thread may take.
inline constexpr int kLowestNice = 19;

// The calling thread's nice value.
int CurrentThreadNice();

// The nice value of one thread of the process, by its kernel thread id; none when the
// system refuses. With PRIO_PROCESS, Linux takes a thread id and acts on that one thread,
// and the threads it starts afterwards inherit the value.
std::optional<int> ThreadNice(pid_t tid);
bool SetThreadNice(pid_t tid, int nice);

} // namespace pv::threading
