#pragma once

#include "threading/task_queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pv::threading {

enum PoolState : int { kStopped = 0, kRunning = 1, kStarting = 2, kStopping = 3 };

enum StopMode : int {
    kStopDropQueued = 0,       // tasks still queued are dropped; the caller waits for Stopped
    kStopRunQueued = 1,        // they run first; the caller waits
    kStopDropQueuedNoWait = 2, // they are dropped; the caller does not wait
    kStopRunQueuedNoWait = 3,  // they run; the caller does not wait
};

// Runs short tasks on worker threads fed from one first-in first-out queue.
//
// Create starts a number of workers; a manager thread adds workers, up to a maximum, while
// every worker is busy and tasks wait, and the workers it adds retire after an idle time-out
// (the pool never shrinks below the workers Create started). A run gate pauses the pool:
// a worker that has taken a packet holds it until the gate opens. Stop comes in four modes
// (StopMode), and a mode outside them counts as kStopDropQueued. In every mode a task
// already inside its routine runs to its end.
//
// The state moves by atomic compare-exchange and exchange, the counters by atomic increment
// and decrement; no lock guards them. The waits of Create, Stop and Pause call `pump` between
// their checks (the toolkit's message pump when the UI thread calls them).
//
// The workers and the manager share the pool's inner state, so destroying the TaskPool
// while they still run is safe: it stops the pool without waiting, and the last thread to
// leave frees what is left. Not copyable.
class TaskPool {
public:
    explicit TaskPool(std::function<void()> pump = {});
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Starts `threads` workers (default 5, at least 1) with a ceiling of `maxThreads` for the
    // manager (default 20; a given value below `threads` is raised to it) and the idle
    // time-out of added workers (default 10000 ms, at least 100). True once at least one
    // worker runs; false when the pool is not Stopped or nothing could be started. With
    // StartWorkersInBackground, it returns once the first few workers run.
    bool Create(std::optional<int> threads = std::nullopt,
                std::optional<int> maxThreads = std::nullopt,
                std::optional<int> idleTimeoutMs = std::nullopt);
    // True when stopped, stopping begun without waiting, or Stopped already; false when the
    // pool is Starting or Stopping, or the time-out (above 0) ran out.
    bool Stop(StopMode mode = kStopDropQueued, int timeoutMs = 0);
    // Stops the pool for good, in whatever state it is: Stop(mode) now, and a Create that is
    // starting workers, or that begins later, starts no more, stops those it started and
    // returns false. For the end of the program, when a run may still be starting.
    void Shutdown(StopMode mode = kStopDropQueued);
    // Closes the run gate; with `wait`, waits (up to the time-out) until no task runs. False
    // when the pool is not Running.
    bool Pause(bool wait = false, std::optional<int> timeoutMs = std::nullopt);
    // Opens the run gate: workers that take a packet from now on go through at once, and
    // those waiting at it are woken a few at a time in the background. False when the pool
    // is not Running.
    bool Resume();

    // Queues a task; false when the pool is not Running or the routine is empty.
    bool Post(TaskRoutine routine, std::int32_t argument1 = 0, std::int32_t argument2 = 0);
    // The same with a plain function; false for a null one.
    bool PostAddress(void (*routine)(std::int32_t, std::int32_t), std::int32_t argument1 = 0,
                     std::int32_t argument2 = 0);

    // Waits until a task has finished since the last such wait, a worker started in the
    // background has come up, or Stop was called. False on time-out or when the pool is not
    // Running.
    bool WaitTaskDone(std::optional<int> timeoutMs = std::nullopt);

    int FreeWorkers() const; // ThreadCount() - BusyCount()
    int BusyCount() const;
    int QueuedCount() const; // posted and not yet taken into a routine
    int ThreadCount() const;
    bool IsIdle() const; // nothing queued and nothing running
    PoolState State() const;
    // Whether the run gate is closed (paused) while the pool runs.
    bool Paused() const;
    int MaxThreads() const;
    int IdleTimeoutMs() const;

    // Sets the manager's ceiling while Running. A count below ThreadCount() keeps the
    // current ceiling: workers are never stopped to meet it.
    void SetMaxThreads(int count);
    // Sets the idle time-out (at least 100 ms) for workers the manager adds from now on.
    void SetIdleTimeout(int milliseconds);
    // Workers started from now on lower their scheduling priority by `steps` nice values
    // below the thread that starts them (default 0: the same), so that a thread of the
    // process that must answer promptly, such as a window's, is served before them.
    void LowerWorkerPriority(int steps);
    // From the next Create on, Create starts a few of its workers and returns; the manager
    // starts the others while the first tasks already run, so that a pool of thousands
    // begins its work at once rather than after the last of them has started. They are
    // workers like the others: they do not retire when idle.
    void StartWorkersInBackground(bool background);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace pv::threading
