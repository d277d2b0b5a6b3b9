/*
 * Sets glibc's malloc arena ceiling; mallopt returns 1 on success.
 */
#include "threading/thread_heaps.h"

#include <malloc.h>

namespace pv::threading {

bool GiveThreadsHeapsOfTheirOwn(int threads) {
    return mallopt(M_ARENA_MAX, threads) == 1;
}

} // namespace pv::threading
