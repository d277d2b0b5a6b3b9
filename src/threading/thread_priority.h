#pragma once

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

} // namespace pv::threading
