/*
 * Implements TaskPool's controls over a shared Core, whose state moves through kStopped,
 * kStarting, kRunning and kStopping. Create starts a detached manager thread and a first batch of
 * workers on a new Channel. Post queues packets on that channel and wakes the manager when growth
 * is due. Stop sets the channel's events, waits for the manager and for late workers, then has one
 * leave packet posted per worker. The waiting loops call Pump between short sleeps. Each call
 * loads its own copy of the channel from the slot, which keeps it alive while in use.
 */
#include "threading/task_pool.h"

#include "threading/task_pool_core.h"
#include "threading/tick_count.h"

#include <algorithm>
#include <utility>

namespace pv::threading {

using namespace task_pool_parts;

TaskPool::TaskPool(std::function<void()> pump)
    : core_(std::make_shared<Core>()) {
    core_->pump = std::move(pump);
}

TaskPool::~TaskPool() {
    // The destructor stops with kStopDropQueuedNoWait, so it never waits for workers to leave.
    Stop(kStopDropQueuedNoWait);
}

bool TaskPool::Create(std::optional<int> threads, std::optional<int> maxThreads,
                      std::optional<int> idleTimeoutMs) {
    Core& core = *core_;
    PoolState expected = kStopped;
    // Only a stopped pool can be created, and the exchange also keeps two concurrent Create calls
    // from both going ahead.
    if (!core.state.compare_exchange_strong(expected, kStarting)) {
        return false;
    }
    if (core.shutDown.load()) {
        core.state.exchange(kStopped);
        return false;
    }
    // A thread count below 1 becomes 1. maxThreads is raised to at least that count, and the idle
    // time-out to at least kMinIdleTimeoutMs.
    const int workers = threads ? std::max(1, *threads) : kDefaultThreads;
    // Workers run at the caller's nice value plus the requested steps, capped at kLowestNice.
    core.workerNice.store(
        std::min(CurrentThreadNice() + core.workerPrioritySteps.load(), kLowestNice));
    core.maxThreads.store(maxThreads ? std::max(*maxThreads, workers) : kDefaultMaxThreads);
    core.idleTimeoutMs.store(idleTimeoutMs ? std::max(*idleTimeoutMs, kMinIdleTimeoutMs)
                                           : kDefaultIdleTimeoutMs);
    const auto ch = std::make_shared<Channel>();
    core.channel.Store(ch);
    // In background mode only up to kWorkersStartedUpFront workers start here; the manager
    // receives the rest as `rest`.
    const int upFront =
        core.startInBackground.load() ? std::min(workers, kWorkersStartedUpFront) : workers;

    if (!StartDetachedThread(
            [core = core_, ch, rest = workers - upFront] { core->ManagerLoop(ch, rest); })) {
        core.running.store(false);
        core.channel.Store(nullptr);
        core.state.exchange(kStopped);
        return false;
    }
    // The counters are reset only once the manager thread exists, since a failed start returns
    // above without touching them.
    core.threadCount.store(0);
    core.busyCount.store(0);
    core.queuedCount.store(0);
    core.running.store(true);

    int started = 0;
    int failuresInARow = 0;
    for (int turn = 0; turn < upFront && !core.shutDown.load(); ++turn) {
        if (core.StartWorker(ch, nullptr)) {
            ++started;
            failuresInARow = 0;
        } else if (++failuresInARow == kFailedStartsInARow) {
            break;
        }
        core.Pump();
    }

    if (started > 0) {
        const std::int64_t begin = TickCountMs();
        // Waits for the started workers to count themselves. For 4 workers the limit is
        // kCreatedWorkersCountInMs + 4 * kWaitPerThreadMs milliseconds.
        while (core.threadCount.load() < started && !core.shutDown.load() &&
               TickCountMs() - begin <
                   kCreatedWorkersCountInMs + std::int64_t{started} * kWaitPerThreadMs) {
            SleepOneMs();
            core.Pump();
        }
    }

    // When no worker came, the manager is woken to leave and given 1001 passes of about 1 ms to
    // clear managerAlive. Then the channel is closed and dropped.
    if (core.threadCount.load() == 0) {
        core.running.store(false);
        core.managerAlive.store(true);
        ch->wake.Set();
        core.Pump();
        for (int pass = 0; core.managerAlive.load() && pass <= 1000; ++pass) {
            SleepOneMs();
            core.Pump();
        }
        ch->queue.Close();
        core.channel.Store(nullptr);
        core.state.exchange(kStopped);
        return false;
    }
    core.managerAlive.store(true);
    core.state.exchange(kRunning);
    if (upFront < workers) {
        // Waking the manager lets it start the workers that background mode held back.
        ch->wake.Set();
    }
    if (core.shutDown.load()) {
        // Shut down while starting: the workers that came leave again.
        Stop(kStopDropQueuedNoWait);
        return false;
    }
    return true;
}

void TaskPool::Shutdown(StopMode mode) {
    core_->shutDown.store(true);
    Stop(mode);
}

bool TaskPool::Stop(StopMode mode, int timeoutMs) {
    Core& core = *core_;
    PoolState expected = kRunning;
    if (!core.state.compare_exchange_strong(expected, kStopping)) {
        return expected == kStopped;
    }
    // Any mode outside the known range is treated as kStopDropQueued.
    if (mode < kStopDropQueued || mode > kStopRunQueuedNoWait) {
        mode = kStopDropQueued;
    }
    const std::shared_ptr<Channel> ch = core.channel.Load();
    if (ch) {
        // Setting all three events releases anyone blocked on a finished task, on a pause or on
        // the manager's wake-up, so nothing sleeps through the stop.
        ch->taskDone.Set();
        ch->runGate.Set();
        ch->wake.Set();
    }
    core.Pump();

    // The manager gets kManagerLeavePasses plus kWaitPerThreadMs per worker, one sleep of about a
    // millisecond per pass.
    const int managerPasses = kManagerLeavePasses + core.threadCount.load() * kWaitPerThreadMs;
    for (int pass = 0; core.managerAlive.load() && pass < managerPasses; ++pass) {
        SleepOneMs();
        core.Pump();
    }
    // A worker started just before the stop may not have counted itself yet; one that counts
    // itself after the count below sees the pool stopping and leaves on its own, but it is
    // surer to count it.
    const int unbornPasses = kCreatedWorkersCountInMs + core.unbornCount.load() * kWaitPerThreadMs;
    for (int pass = 0; core.unbornCount.load() > 0 && pass < unbornPasses; ++pass) {
        SleepOneMs();
        core.Pump();
    }

    const int workers = core.threadCount.load();
    // A poster thread sends the leave packets when one can start; otherwise they are posted from
    // this thread, with Pump called in between.
    if (ch && workers > 0 && !core.StartLeavePoster(ch, workers)) {
        PostLeavePackets(*ch, workers, [&core] { core.Pump(); });
    }

    if (mode == kStopDropQueued || mode == kStopDropQueuedNoWait) {
        core.running.store(false);
    }
    if (mode == kStopDropQueuedNoWait || mode == kStopRunQueuedNoWait) {
        return true;
    }
    const std::int64_t begin = TickCountMs();
    // Waits for the state to leave kStopping. A timeoutMs of 0 or less waits without limit, and
    // only a positive one can return false.
    while (core.state.load() == kStopping) {
        if (timeoutMs > 0 && TickCountMs() - begin > timeoutMs) {
            return false;
        }
        SleepOneMs();
        core.Pump();
    }
    return true;
}

bool TaskPool::Pause(bool wait, std::optional<int> timeoutMs) {
    Core& core = *core_;
    const std::shared_ptr<Channel> ch = core.channel.Load();
    if (core.state.load() != kRunning || !ch) {
        return false;
    }
    ch->runGate.Reset();
    // With wait, polls every 15 ms until no task is busy, the pool leaves kRunning or the deadline
    // passes. Without timeoutMs there is no deadline, and true is returned in every case.
    if (wait) {
        // Not whole milliseconds: a tick count taken late in its millisecond would end the
        // wait up to one short of its time-out.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs.value_or(0));
        while (core.busyCount.load() > 0 && core.state.load() == kRunning &&
               (!timeoutMs || std::chrono::steady_clock::now() < deadline)) {
            core.Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
    return true;
}

bool TaskPool::Paused() const {
    const std::shared_ptr<Channel> ch = core_->channel.Load();
    return core_->state.load() == kRunning && ch && !ch->runGate.IsSet();
}

bool TaskPool::Resume() {
    const std::shared_ptr<Channel> ch = core_->channel.Load();
    if (core_->state.load() != kRunning || !ch) {
        return false;
    }
    // The gate is set first so that new waits pass at once. When no opener thread can start, Set
    // wakes every waiter from here.
    ch->runGate.SetWithoutWaking();
    if (!core_->StartGateOpener(ch)) {
        ch->runGate.Set();
    }
    return true;
}

bool TaskPool::Post(TaskRoutine routine, std::int32_t argument1, std::int32_t argument2) {
    Core& core = *core_;
    if (!routine || core.state.load() != kRunning) {
        return false;
    }
    const std::shared_ptr<Channel> ch = core.channel.Load();
    if (!ch) {
        return false;
    }
    // Counted before the post, so a worker that takes the packet at once never sees the count
    // behind it. The count is undone if the queue refuses the packet.
    core.queuedCount.fetch_add(1);
    if (!ch->queue.Post(TaskPacket{std::move(routine), argument1, argument2, false})) {
        core.queuedCount.fetch_sub(1);
        return false;
    }
    if (core.GrowthDue()) {
        ch->wake.Set();
    }
    return true;
}

bool TaskPool::PostAddress(void (*routine)(std::int32_t, std::int32_t), std::int32_t argument1,
                           std::int32_t argument2) {
    // A null address is refused before it is wrapped as a TaskRoutine.
    return routine != nullptr && Post(routine, argument1, argument2);
}

bool TaskPool::WaitTaskDone(std::optional<int> timeoutMs) {
    const std::shared_ptr<Channel> ch = core_->channel.Load();
    if (core_->state.load() != kRunning || !ch) {
        return false;
    }
    return ch->taskDone.Wait(timeoutMs);
}

int TaskPool::FreeWorkers() const {
    // The two counters are read one after the other, so under load the difference is only an
    // approximate snapshot.
    return core_->threadCount.load() - core_->busyCount.load();
}

int TaskPool::BusyCount() const {
    return core_->busyCount.load();
}

int TaskPool::QueuedCount() const {
    return core_->queuedCount.load();
}

int TaskPool::ThreadCount() const {
    return core_->threadCount.load();
}

bool TaskPool::IsIdle() const {
    return core_->queuedCount.load() == 0 && core_->busyCount.load() == 0;
}

PoolState TaskPool::State() const {
    return core_->state.load();
}

int TaskPool::MaxThreads() const {
    return core_->maxThreads.load();
}

int TaskPool::IdleTimeoutMs() const {
    return core_->idleTimeoutMs.load();
}

void TaskPool::SetMaxThreads(int count) {
    Core& core = *core_;
    const std::shared_ptr<Channel> ch = core.channel.Load();
    if (core.state.load() != kRunning || !ch) {
        return;
    }
    // A limit below the current thread count is ignored, but growth is still checked.
    if (count >= core.threadCount.load()) {
        core.maxThreads.store(count);
    }
    if (core.GrowthDue()) {
        ch->wake.Set();
    }
}

void TaskPool::SetIdleTimeout(int milliseconds) {
    if (core_->state.load() == kRunning) {
        // Ignored unless the pool is running; values below kMinIdleTimeoutMs are raised to it.
        core_->idleTimeoutMs.store(std::max(milliseconds, kMinIdleTimeoutMs));
    }
}

void TaskPool::LowerWorkerPriority(int steps) {
    // Negative steps become 0. Create reads the value, so it applies from the next Create.
    core_->workerPrioritySteps.store(std::max(steps, 0));
}

void TaskPool::StartWorkersInBackground(bool background) {
    // Read by Create, so it applies from the next Create on.
    core_->startInBackground.store(background);
}

} // namespace pv::threading
