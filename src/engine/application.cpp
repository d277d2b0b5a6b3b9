#include "engine/application.h"

#include "threading/thread_heaps.h"
#include "threading/tick_count.h"

#include <sys/resource.h>

namespace pv::engine {

namespace {

// Enough heaps for the most workers a run may ask for and the program's other threads.
constexpr int kThreadHeaps = 16384;

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

std::int64_t SteadyClockMs() {
    return threading::TickCountMs();
}

Application::Application(toolkit::Toolkit& toolkit, MillisecondClock clock)
    : toolkit_(toolkit)
    , clock_(std::move(clock)) {
    RaiseOpenFileLimit();
    threading::GiveThreadsHeapsOfTheirOwn(kThreadHeaps);
    const auto pump = [this] { toolkit_.PumpMessages(); };
    pool_ = std::make_unique<threading::TaskPool>(pump);
    pool_->LowerWorkerPriority(kWorkerPrioritySteps);
    // A run of thousands of workers starts its first checks while the rest start.
    pool_->StartWorkersInBackground(true);
    testRunner_ = std::make_unique<threading::ThreadRunner>(pump);
    runRunner_ = std::make_unique<threading::ThreadRunner>(pump);
    urlImportRunner_ = std::make_unique<threading::ThreadRunner>(pump);
    lock_ = std::make_unique<threading::Lock>();
    state_ = std::make_unique<RunState>();
}

Application::~Application() {
    // Nothing may go while the run thread or the test thread can still use it. The pool is
    // shut down first, also while a run is still starting it, so a run controller still
    // running ends on its own.
    pool_->Shutdown();
    runRunner_->WaitEnd();
    testRunner_->WaitEnd();
    urlImportRunner_->WaitEnd();
    pool_.reset();
    state_->ReleaseTexts();
    testRunner_.reset();
    runRunner_.reset();
    urlImportRunner_.reset();
    lock_.reset();
    state_.reset();
}

} // namespace pv::engine
