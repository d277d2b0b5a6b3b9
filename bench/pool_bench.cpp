// Task pool figures: empty tasks per second through 8 and 500 workers, the time Create takes
// to start 5,000 workers, the memory each idle worker costs, and how long a wave of 1,000
// fresh workers takes until each has begun a task that touches about the memory a first
// check touches: the least time a run's first wave of 1,000 checks can take to start.
#include "support/process_status.h"
#include "threading/events.h"
#include "threading/task_pool.h"
#include "threading/thread_heaps.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTasks = 1'000'000;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A stopped pool's workers have left their loops but may still be ending; waits until only
// the main thread is left, so that their ends do not count in the next figure.
void WaitForWorkersToEnd() {
    for (int pass = 0; pass < 1000 && pv::testing_support::LiveThreads() > 1; ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

double TasksPerSecond(int workers) {
    pv::threading::TaskPool pool;
    if (!pool.Create(workers, workers)) {
        std::fprintf(stderr, "cannot start %d workers\n", workers);
        return 0;
    }
    const auto start = Clock::now();
    for (int i = 0; i < kTasks; ++i) {
        pool.PostAddress([](std::int32_t, std::int32_t) {}, i);
    }
    pool.Stop(pv::threading::kStopRunQueued); // runs every queued task before it returns
    return kTasks / SecondsSince(start);
}

// A first check on a fresh worker touches about this much heap (in its own heap, as the
// program gives each thread one) and stack, measured in the silent-proxy benchmark run.
constexpr std::size_t kFirstTaskHeapBytes = 40 * 1024;
constexpr std::size_t kFirstTaskStackBytes = 16 * 1024;

[[gnu::noinline]] void TouchStack() {
    char frame[kFirstTaskStackBytes];
    std::memset(frame, 1, sizeof frame);
    asm volatile("" : : "r"(frame) : "memory");
}

// Milliseconds from Create until every one of `workers` fresh workers has begun a task; each
// task touches a first check's memory when `touch`, and holds its worker until all have begun.
double WaveStartMs(int workers, bool touch) {
    pv::threading::TaskPool pool;
    pool.StartWorkersInBackground(true);
    std::atomic<int> begun{0};
    pv::threading::ManualResetEvent allBegun(false);
    pv::threading::ManualResetEvent release(false);
    const auto start = Clock::now();
    if (!pool.Create(workers, workers)) {
        std::fprintf(stderr, "cannot start %d workers\n", workers);
        return 0;
    }
    for (int i = 0; i < workers; ++i) {
        pool.Post([&, touch](std::int32_t, std::int32_t) {
            std::unique_ptr<char[]> heap;
            if (touch) {
                heap = std::make_unique<char[]>(kFirstTaskHeapBytes); // zeroed: touched
                asm volatile("" : : "r"(heap.get()) : "memory");
                TouchStack();
            }
            if (begun.fetch_add(1) + 1 == workers) {
                allBegun.Set();
            }
            release.Wait();
        });
    }
    // A machine that cannot start them all would hold the tasks that began forever.
    const bool allStarted = allBegun.Wait(60'000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    release.Set();
    pool.Stop();
    if (!allStarted) {
        std::fprintf(stderr, "only %d of %d tasks began\n", begun.load(), workers);
        return -1;
    }
    return ms;
}

} // namespace

int main() {
    std::printf("tasks_per_s_8=%.0f\n", TasksPerSecond(8));
    std::printf("tasks_per_s_500=%.0f\n", TasksPerSecond(500));

    constexpr int kWorkers = 5000;
    pv::threading::TaskPool pool;
    const long before = pv::testing_support::StatusKib("VmRSS:");
    const auto start = Clock::now();
    if (!pool.Create(kWorkers, kWorkers) || pool.ThreadCount() != kWorkers) {
        std::fprintf(stderr, "started %d of %d workers\n", pool.ThreadCount(), kWorkers);
        return 1;
    }
    std::printf("start_ms_5000=%.0f\n", SecondsSince(start) * 1000);
    std::printf("rss_kib_per_worker=%.1f\n",
                static_cast<double>(pv::testing_support::StatusKib("VmRSS:") - before) / kWorkers);
    pool.Stop();

    pv::threading::GiveThreadsHeapsOfTheirOwn(16384);
    WaitForWorkersToEnd();
    std::printf("wave_start_ms_1000_bare=%.0f\n", WaveStartMs(1000, false));
    WaitForWorkersToEnd();
    std::printf("wave_start_ms_1000=%.0f\n", WaveStartMs(1000, true));
    return 0;
}
