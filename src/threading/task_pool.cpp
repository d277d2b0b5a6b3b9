#include "threading/task_pool.h"

#include "threading/events.h"
#include "threading/native_thread.h"
#include "threading/shared_slot.h"
#include "threading/thread_priority.h"
#include "threading/tick_count.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <utility>

namespace pv::threading {

namespace {

constexpr int kDefaultThreads = 5;
constexpr int kDefaultMaxThreads = 20;
constexpr int kDefaultIdleTimeoutMs = 10000;
constexpr int kMinIdleTimeoutMs = 100;
constexpr int kFailedStartsInARow = 5;
// Thread start-up slows as threads multiply, so each wait for workers to come up, or for the
// manager to leave, grows by this much per thread already counted.
constexpr int kWaitPerThreadMs = 10;
// How long the manager waits for a worker it added to count itself (plus the per-thread
// part) before it looks at the load again.
constexpr int kAddedWorkerCheckInMs = 500;
// How long Create waits for the workers it started to count themselves (plus the
// per-thread part) before it goes on with those that did.
constexpr int kCreatedWorkersCountInMs = 1000;
// How many 1 ms passes Stop waits for the manager to leave (plus the per-thread part)
// before it posts the workers' leave packets regardless.
constexpr int kManagerLeavePasses = 800;
// With workers started in the background, how many Create starts itself before it returns;
// the manager starts the others.
constexpr int kWorkersStartedUpFront = 8;
// How many workers waiting at the run gate a resume sets going at a time, and how long it
// waits before the next ones.
constexpr int kResumedAtATime = 32;
constexpr auto kResumeStep = std::chrono::milliseconds(5);

void SleepOneMs() {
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

} // namespace

struct TaskPool::Core : std::enable_shared_from_this<TaskPool::Core> {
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
            while (ch->runGate.IsSet() && ch->runGate.WakeWaiters(kResumedAtATime) > 0) {
                std::this_thread::sleep_for(kResumeStep);
            }
        });
    }

    void WorkerLoop(Channel& ch, AutoResetEvent* checkIn, bool announce);
    void ManagerLoop(const std::shared_ptr<Channel>& ch, int workersToStart);
    void StartRemainingWorkers(const std::shared_ptr<Channel>& ch, int count);
};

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

TaskPool::TaskPool(std::function<void()> pump)
    : core_(std::make_shared<Core>()) {
    core_->pump = std::move(pump);
}

TaskPool::~TaskPool() {
    Stop(kStopDropQueuedNoWait);
}

bool TaskPool::Create(std::optional<int> threads, std::optional<int> maxThreads,
                      std::optional<int> idleTimeoutMs) {
    Core& core = *core_;
    PoolState expected = kStopped;
    if (!core.state.compare_exchange_strong(expected, kStarting)) {
        return false;
    }
    if (core.shutDown.load()) {
        core.state.exchange(kStopped);
        return false;
    }
    const int workers = threads ? std::max(1, *threads) : kDefaultThreads;
    core.workerNice.store(
        std::min(CurrentThreadNice() + core.workerPrioritySteps.load(), kLowestNice));
    core.maxThreads.store(maxThreads ? std::max(*maxThreads, workers) : kDefaultMaxThreads);
    core.idleTimeoutMs.store(idleTimeoutMs ? std::max(*idleTimeoutMs, kMinIdleTimeoutMs)
                                           : kDefaultIdleTimeoutMs);
    const auto ch = std::make_shared<Channel>();
    core.channel.Store(ch);
    const int upFront =
        core.startInBackground.load() ? std::min(workers, kWorkersStartedUpFront) : workers;

    if (!StartDetachedThread(
            [core = core_, ch, rest = workers - upFront] { core->ManagerLoop(ch, rest); })) {
        core.running.store(false);
        core.channel.Store(nullptr);
        core.state.exchange(kStopped);
        return false;
    }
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
        while (core.threadCount.load() < started && !core.shutDown.load() &&
               TickCountMs() - begin <
                   kCreatedWorkersCountInMs + std::int64_t{started} * kWaitPerThreadMs) {
            SleepOneMs();
            core.Pump();
        }
    }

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
    if (mode < kStopDropQueued || mode > kStopRunQueuedNoWait) {
        mode = kStopDropQueued;
    }
    const std::shared_ptr<Channel> ch = core.channel.Load();
    if (ch) {
        ch->taskDone.Set();
        ch->runGate.Set();
        ch->wake.Set();
    }
    core.Pump();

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

bool TaskPool::Resume() {
    const std::shared_ptr<Channel> ch = core_->channel.Load();
    if (core_->state.load() != kRunning || !ch) {
        return false;
    }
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
    if (count >= core.threadCount.load()) {
        core.maxThreads.store(count);
    }
    if (core.GrowthDue()) {
        ch->wake.Set();
    }
}

void TaskPool::SetIdleTimeout(int milliseconds) {
    if (core_->state.load() == kRunning) {
        core_->idleTimeoutMs.store(std::max(milliseconds, kMinIdleTimeoutMs));
    }
}

void TaskPool::LowerWorkerPriority(int steps) {
    core_->workerPrioritySteps.store(std::max(steps, 0));
}

void TaskPool::StartWorkersInBackground(bool background) {
    core_->startInBackground.store(background);
}

} // namespace pv::threading
