#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pv::engine {

class Application;

// Checks rows on event loops instead of pool workers: one loop a thread, each driving many
// checks' requests at once through libcurl's multi interface, with no thread and no wakeup of
// its own per check. A check takes the same steps as a pool worker's (check_steps.h), so a
// row ends the same either way. The run thread starts checks and waits for them to end; a
// check's result goes to the row table and the run's counts as a worker's does.
class EventChecks {
public:
    // Starts the loop threads for `checksAtOnce` checks at once (LoopsFor).
    EventChecks(Application& app, int checksAtOnce);
    // Ends every check still under way, as a stopped run does, and the loops.
    ~EventChecks();
    EventChecks(const EventChecks&) = delete;
    EventChecks& operator=(const EventChecks&) = delete;

    // Starts the check of `row` on the loop with the fewest under way.
    void Start(std::int32_t row);
    // Checks started and not yet ended.
    int UnderWay() const;
    // Waits until a check has ended since the last such wait, or `timeoutMs` passed; true
    // when one ended. Once one has, it waits a moment longer for others to end with it, so
    // that a run of many checks at once wakes its caller once for many ends, not for each.
    bool WaitCheckDone(int timeoutMs);
    // Ends every check under way at once: each is counted done without a result, as a
    // stopped run's are.
    void StopAll();

    // The loops a run uses: one a core, no more than its checks at once.
    static int LoopsFor(int checksAtOnce);

private:
    class Loop;

    void CheckEnded();

    std::vector<std::unique_ptr<Loop>> loops_;
    // The ends that wake a waiter at once; fewer wake it after a moment.
    int wakeBatch_ = 1;
    std::mutex mutex_;
    std::condition_variable ended_;
    int endedSinceWait_ = 0;
    bool waiting_ = false;
};

} // namespace pv::engine
