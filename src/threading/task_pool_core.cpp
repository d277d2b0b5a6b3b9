#include "threading/task_pool_core.h"

namespace pv::threading {

using namespace task_pool_parts;

void TaskPool::Core::WorkerLoop(Channel& ch, AutoResetEvent* checkIn, bool announce) {
    TakeWorkerPriority();
    threadCount.fetch_add(1);
    unbornCount.fetch_sub(1);
    std::optional<int> takeLimit;
    if (checkIn != nullptr) {
        checkIn->Set();
        takeLimit = idleTimeoutMs.load();
    } else if (announce) {
        ch.taskDone.Set();
    }
    // Stop posts one leave packet per worker it counted. A worker that counted itself after
    // that would wait for a packet forever, so one that comes in while the pool is stopping
    // leaves at once; one that was counted as well leaves a spare packet, which is harmless.
    if (state.load() != kStopping) {
        while (true) {
            std::optional<TaskPacket> packet = ch.queue.Take(takeLimit);
            ch.runGate.Wait();
            if (!running.load() || !packet || packet->leave) {
                break;
            }
            busyCount.fetch_add(1);
            queuedCount.fetch_sub(1);
            // Tasks posted while this worker was still idle did not ask for growth; now
            // that it is busy, the tasks behind it may.
            if (GrowthDue()) {
                ch.wake.Set();
            }
            packet->routine(packet->argument1, packet->argument2);
            busyCount.fetch_sub(1);
            ch.taskDone.Set();
        }
    }
    if (threadCount.fetch_sub(1) - 1 != 0) {
        return;
    }
    // The last worker to leave closes the run. A worker of a failed Create, whose channel
    // is no longer the pool's, leaves the pool alone.
    ch.queue.Close();
    ch.runGate.Set();
    if (!channel.ClearIf(&ch)) {
        return;
    }
    running.store(false);
    threadCount.store(0);
    busyCount.store(0);
    queuedCount.store(0);
    state.exchange(kStopped);
}

void TaskPool::Core::StartRemainingWorkers(const std::shared_ptr<Channel>& ch, int count) {
    int failuresInARow = 0;
    for (int turn = 0; turn < count && state.load() == kRunning; ++turn) {
        if (StartWorker(ch, nullptr, true)) {
            failuresInARow = 0;
        } else if (++failuresInARow == kFailedStartsInARow) {
            break;
        }
    }
}

void TaskPool::Core::ManagerLoop(const std::shared_ptr<Channel>& ch, int workersToStart) {
    TakeWorkerPriority();
    ch->wake.Wait();
    if (workersToStart > 0) {
        StartRemainingWorkers(ch, workersToStart);
    }
    if (state.load() == kRunning) {
        const auto checkIn = std::make_shared<AutoResetEvent>();
        int failures = 0;
        while (state.load() == kRunning) {
            if (!GrowthDue()) {
                ch->wake.Wait();
                continue;
            }
            const int before = threadCount.load();
            if (StartWorker(ch, checkIn)) {
                failures = 0;
                checkIn->Wait(kAddedWorkerCheckInMs + before * kWaitPerThreadMs);
            } else if (++failures == kFailedStartsInARow) {
                maxThreads.store(threadCount.load());
                failures = 0;
            }
        }
    }
    managerAlive.store(false);
}

} // namespace pv::threading
