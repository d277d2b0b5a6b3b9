#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace pv::keep {

// What the keeper asks of time: the wall clock the pool's schedule runs on, a clock that never
// goes back for its own spans, and its sleeps. Tests give it one that moves only when told to
// (or slept), so that no test waits for real time.
class KeepClock {
public:
    virtual ~KeepClock() = default;
    virtual std::int64_t NowMs() = 0;
    virtual std::int64_t SteadyMs() = 0;
    virtual void SleepFor(std::chrono::milliseconds span) = 0;
};

// The real clock: `wallClockMs` for the time, the steady clock, the thread's own sleep.
class SystemKeepClock final : public KeepClock {
public:
    explicit SystemKeepClock(std::function<std::int64_t()> wallClockMs)
        : wallClockMs_(std::move(wallClockMs)) {}
    std::int64_t NowMs() override { return wallClockMs_(); }
    std::int64_t SteadyMs() override;
    void SleepFor(std::chrono::milliseconds span) override;

private:
    std::function<std::int64_t()> wallClockMs_;
};

} // namespace pv::keep
