#include "threading/events.h"
#include "threading/thread_heaps.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pv::threading {
namespace {

// How many heaps glibc's malloc has, from the report of malloc_info.
int HeapCount() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* report = open_memstream(&text, &size);
    if (report == nullptr) {
        return -1;
    }
    malloc_info(0, report);
    std::fclose(report);
    const std::string xml(text, size);
    std::free(text);
    int heaps = 0;
    for (std::size_t at = xml.find("<heap nr="); at != std::string::npos;
         at = xml.find("<heap nr=", at + 1)) {
        ++heaps;
    }
    return heaps;
}

TEST(ThreadHeapsTest, ThreadsAliveAtOnceEachGetAHeapBeyondTheDefaultShare) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers replace glibc's malloc";
#endif
    // glibc's default is eight heaps per processor; more threads than that, all alive and
    // each having allocated, need a heap each.
    const int threads = 8 * static_cast<int>(std::thread::hardware_concurrency()) + 8;
    ASSERT_TRUE(GiveThreadsHeapsOfTheirOwn(4 * threads));
    ManualResetEvent release{false};
    std::atomic<int> allocated{0};
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&] {
            const auto block = std::make_unique<char[]>(1000);
            block[0] = 1;
            ++allocated;
            release.Wait();
        });
    }
    while (allocated.load() < threads) {
        std::this_thread::yield();
    }
    EXPECT_GT(HeapCount(), threads);
    release.Set();
    for (std::thread& thread : running) {
        thread.join();
    }
}

} // namespace
} // namespace pv::threading
