#pragma once

namespace pv::threading {

// Lets up to `threads` threads each allocate from a heap of their own (glibc's malloc
// arenas) instead of the few it shares out by default, eight per processor. A thread that
// shares its heap waits for the heap's lock whenever another thread on it allocates or
// frees; when that thread is preempted while holding the lock, the wait lasts until it runs
// again, which with hundreds of busy workers can be tens of milliseconds. The main
// thread's heap is shared like any other, so a window's thread would stall on it too. For
// the whole process; only heaps made from now on follow it. False when the C library
// refuses.
bool GiveThreadsHeapsOfTheirOwn(int threads);

} // namespace pv::threading
