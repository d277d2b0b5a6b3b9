#pragma once

#include <QSemaphore>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace pv::shell::qt {

// Whether `paint` waited for Qt's global thread pool, to which Qt's raster engine hands large
// fills: `paint` runs while every thread of the pool is held, and a watchdog lets them go if it
// has not returned within three seconds.
inline bool WaitsForQtsThreadPool(const std::function<void()>& paint) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore held;
    QSemaphore letGo;
    for (int i = 0; i < threads; ++i) {
        pool->start([&] {
            held.release();
            letGo.acquire();
        });
    }
    EXPECT_TRUE(held.tryAcquire(threads, 10000)) << "the pool's threads did not start";
    std::atomic<bool> letGoByWatchdog = false;
    QSemaphore painted;
    std::thread watchdog([&] {
        if (!painted.tryAcquire(1, 3000)) {
            letGoByWatchdog = true;
            letGo.release(threads);
        }
    });
    paint();
    painted.release();
    watchdog.join();
    const bool waited = letGoByWatchdog;
    if (!waited) {
        letGo.release(threads);
    }
    pool->waitForDone();
    return waited;
}

} // namespace pv::shell::qt
