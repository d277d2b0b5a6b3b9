#pragma once

// The inside of TaskPool, shared by its callers' side (task_pool.cpp) and its threads' side
// (task_pool_core.cpp): the state every thread reads, the channel of one run, the workers' and
// the manager's loops. Only the task pool includes it.
#include "threading/events.h"
#include "threading/native_thread.h"
#include "threading/shared_slot.h"
#include "threading/task_pool.h"
#include "threading/task_queue.h"
#include "threading/thread_priority.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

namespace pv::threading {

namespace task_pool_parts {

inline constexpr int kDefaultThreads = 5;
inline constexpr int kDefaultMaxThreads = 20;
inline constexpr int kDefaultIdleTimeoutMs = 10000;
inline constexpr int kMinIdleTimeoutMs = 100;
inline constexpr int kFailedStartsInARow = 5;
// Thread start-up slows as threads multiply, so each wait for workers to come up, or for the
// manager to leave, grows by this much per thread already counted.
inline constexpr int kWaitPerThreadMs = 10;
// How long the manager waits for a worker it added to count itself (plus the per-thread
// part) before it looks at the load again.
inline constexpr int kAddedWorkerCheckInMs = 500;
// How long Create waits for the workers it started to count themselves (plus the
// per-thread part) before it goes on with those that did.
inline constexpr int kCreatedWorkersCountInMs = 1000;
// How many 1 ms passes Stop waits for the manager to leave (plus the per-thread part)
// before it posts the workers' leave packets regardless.
inline constexpr int kManagerLeavePasses = 800;
// With workers started in the background, how many Create starts itself before it returns;
// the manager starts the others.
inline constexpr int kWorkersStartedUpFront = 8;
// How many workers waiting at the run gate a resume sets going at a time, and how long it
// waits before the next ones.
inline constexpr int kResumedAtATime = 32;
inline constexpr auto kResumeStep = std::chrono::milliseconds(5);

inline void SleepOneMs() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// What one Create makes for the workers and the manager it starts. Threads that start late
// keep the one they were made for, so a later Create never hands them its own.
struct Channel {
    TaskQueue queue;
    AutoResetEvent wake;     // the manager sleeps on it
    AutoResetEvent taskDone; // set after every finished task and by Stop
    ManualResetEvent runGate{true};
};

// One leave packet for each of `workers`, with `between` called after each post.
template <typename Between>
void PostLeavePackets(Channel& ch, int workers, Between between) {
    for (int i = 0; i < workers; ++i) {
        ch.queue.Post(TaskPacket{.routine = {}, .argument1 = -1, .argument2 = -1, .leave = true});
        between();
    }
}

} // namespace task_pool_parts

struct TaskPool::Core : std::enable_shared_from_this<TaskPool::Core> {
    using Channel = task_pool_parts::Channel;
    std::function<void()> pump;
    std::atomic<PoolState> state{kStopped};
    // Tasks are taken into their routines; cleared by a stop that drops the queued ones.
    std::atomic<bool> running{false};
    std::atomic<int> threadCount{0};
    std::atomic<int> busyCount{0};
    std::atomic<int> queuedCount{0};
    std::atomic<bool> managerAlive{false};
    std::atomic<bool> shutDown{false};
    std::atomic<int> maxThreads{0};
    std::atomic<int> idleTimeoutMs{0};
    std::atomic<int> workerPrioritySteps{0};
    // The nice value workers run at: the one of the thread that called Create, lowered by
    // workerPrioritySteps.
    std::atomic<int> workerNice{0};
    std::atomic<bool> startInBackground{false};
    // Workers started and not yet counted: Stop waits for them before it counts the workers
    // it must post leave packets for.
    std::atomic<int> unbornCount{0};
    // The current run's channel, shared by the pool's callers, its workers and its manager.
    SharedSlot<Channel> channel;

    void Pump() const {
        if (pump) {
            pump();
        }
    }

    bool GrowthDue() const {
        // Workers started and not yet counted will take what waits, and count to the ceiling.
        return busyCount.load() >= threadCount.load() + unbornCount.load() &&
               threadCount.load() + unbornCount.load() < maxThreads.load() &&
               queuedCount.load() > 0;
    }

    // `announce`: the worker tells whoever waits for finished tasks that it has come up.
    bool StartWorker(const std::shared_ptr<Channel>& ch,
                     const std::shared_ptr<AutoResetEvent>& checkIn, bool announce = false) {
        unbornCount.fetch_add(1);
        if (StartDetachedThread([core = shared_from_this(), ch, checkIn, announce] {
                core->WorkerLoop(*ch, checkIn.get(), announce);
            })) {
            return true;
        }
        unbornCount.fetch_sub(1);
        return false;
    }

    // Threads inherit the nice value of the thread that starts them, so workers the manager
    // starts are born at it; the others take it when they start.
    void TakeWorkerPriority() const {
        if (CurrentThreadNice() < workerNice.load()) {
            SetThreadNice(gettid(), workerNice.load());
        }
    }

    // Posts a leave packet for each of `workers` from a thread of its own, at the workers'
    // priority. A post can block its thread: signalling the queue's condition variable waits
    // until the takers it woke before have run, and among thousands of busy workers of lower
    // priority that took hundreds of milliseconds. The thread that stops the pool may be a
    // window's, which must go on serving its events. False if no thread could start.
    bool StartLeavePoster(const std::shared_ptr<Channel>& ch, int workers) const {
        return StartDetachedThread([core = shared_from_this(), ch, workers] {
            core->TakeWorkerPriority();
            PostLeavePackets(*ch, workers, [] {});
        });
    }

    // Wakes the workers waiting at the open run gate a few at a time, from a thread of its own
    // at the workers' priority. Thousands woken at once are all runnable together, and the
    // window's thread, woken among them, waited hundreds of milliseconds for a processor.
    // Ends when none waits or the gate closes again. False if no thread could start.
    bool StartGateOpener(const std::shared_ptr<Channel>& ch) const {
        return StartDetachedThread([core = shared_from_this(), ch] {
            core->TakeWorkerPriority();
            while (ch->runGate.IsSet() &&
                   ch->runGate.WakeWaiters(task_pool_parts::kResumedAtATime) > 0) {
                std::this_thread::sleep_for(task_pool_parts::kResumeStep);
            }
        });
    }

    void WorkerLoop(Channel& ch, AutoResetEvent* checkIn, bool announce);
    void ManagerLoop(const std::shared_ptr<Channel>& ch, int workersToStart);
    void StartRemainingWorkers(const std::shared_ptr<Channel>& ch, int count);
};

} // namespace pv::threading
