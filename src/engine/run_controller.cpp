#include "engine/run_controller.h"

#include "engine/application.h"
#include "engine/event_checks.h"
#include "engine/judge_probe.h"
#include "engine/progress.h"
#include "engine/proxy_check.h"
#include "proxylist/proxy_table.h"
#include "text/program_texts.h"
#include "toolkit/control_names.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace pv::engine {

using toolkit::kPauseResumeButton;
using toolkit::kStartStopButton;

namespace {

// How often a run whose rows are still arriving looks for new ones while nothing ends.
constexpr int kArrivalPollMs = 50;

// Where a run's checks go, and how the run thread waits for them.
class CheckSink {
public:
    virtual ~CheckSink() = default;
    // Checks that may start now.
    virtual int Free() = 0;
    virtual void Start(std::int32_t row) = 0;
    // Waits until a check has ended (or the run may go on), at most `timeoutMs`; false on
    // time-out or when the run stopped.
    virtual bool WaitCheckDone(std::optional<int> timeoutMs = std::nullopt) = 0;
    // No check waits or runs.
    virtual bool Idle() = 0;
};

// A pool worker a check.
class WorkerChecks final : public CheckSink {
public:
    explicit WorkerChecks(Application& app)
        : pool_(app.CheckWorkers())
        , check_([&app](std::int32_t row, std::int32_t) { ProxyCheckTask(app, row); }) {}
    // Checks posted and not yet taken up have their workers already.
    int Free() override { return pool_.FreeWorkers() - pool_.QueuedCount(); }
    void Start(std::int32_t row) override { pool_.Post(check_, row); }
    bool WaitCheckDone(std::optional<int> timeoutMs) override {
        return pool_.WaitTaskDone(timeoutMs);
    }
    bool Idle() override { return pool_.IsIdle(); }

private:
    threading::TaskPool& pool_;
    threading::TaskRoutine check_;
};

// Event loops drive the checks; the pool, with a single idle worker, keeps the run's state:
// a stop ends the checks under way, a pause starts no more.
class EventLoopChecks final : public CheckSink {
public:
    explicit EventLoopChecks(Application& app)
        : pool_(app.CheckWorkers())
        , atOnce_(std::max(app.State().threads.load(), 1))
        , checks_(app, atOnce_) {}
    int Free() override { return pool_.Paused() ? 0 : atOnce_ - checks_.UnderWay(); }
    void Start(std::int32_t row) override { checks_.Start(row); }
    bool WaitCheckDone(std::optional<int> timeoutMs) override {
        // In slices, to see a stop or the end of a pause, which no check's end tells of.
        constexpr int kSliceMs = 50;
        const bool paused = pool_.Paused();
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs.value_or(0));
        for (;;) {
            if (pool_.State() != threading::kRunning) {
                return false;
            }
            if (checks_.WaitCheckDone(kSliceMs) || (paused && !pool_.Paused())) {
                return true;
            }
            if (timeoutMs && std::chrono::steady_clock::now() >= end) {
                return false;
            }
        }
    }
    bool Idle() override { return checks_.UnderWay() == 0; }

private:
    threading::TaskPool& pool_;
    int atOnce_;
    EventChecks checks_;
};

// Starts the workers while the page is probed for a judge; false, with the start button
// offered again, when they could not start.
bool StartWorkers(Application& app, int workers) {
    const text::ProgramTexts& texts = text::Texts();
    toolkit::Toolkit& toolkit = app.Toolkit();
    threading::TaskPool& pool = app.CheckWorkers();
    threading::Lock& lock = app.GlobalLock();
    RunState& state = app.State();

    toolkit.SetCaption(kStartStopButton, texts.captionStarting);
    if (state.connectTimeoutMs.load() < kMinTimeoutMs) {
        state.connectTimeoutMs.store(kMinTimeoutMs);
    }
    if (state.verifyTimeoutMs.load() < kMinTimeoutMs) {
        state.verifyTimeoutMs.store(kMinTimeoutMs);
    }
    // Whether the page is a judge page, and the user's own addresses, found out while the
    // workers start and known before any check asks.
    RunJudge judge;
    std::thread probing;
    if (const std::shared_ptr<const RunJudge> probed = state.ProbedJudge()) {
        judge = *probed;
    } else {
        probing = std::thread([&] {
            judge = ProbeRunPage(*state.Url(), state.utfDecode.load() == 1,
                                 state.connectTimeoutMs.load(), state.verifyTimeoutMs.load());
        });
    }
    const bool created = pool.Create(workers);
    if (probing.joinable()) {
        probing.join();
    }
    state.SetJudge(std::move(judge));
    if (!created) {
        const threading::Lock::Holder hold(lock);
        toolkit.SetCaption(kStartStopButton, texts.captionStart);
        toolkit.SetEnabled(kStartStopButton, true);
        return false;
    }
    return true;
}

// Starts the rows' checks, a batch per wakeup as large as the sink allows, until every row
// has its check; false when the run stopped first.
bool DispatchChecks(Application& app, CheckSink& checks) {
    const text::ProgramTexts& texts = text::Texts();
    toolkit::Toolkit& toolkit = app.Toolkit();
    threading::TaskPool& pool = app.CheckWorkers();
    threading::Lock& lock = app.GlobalLock();
    RunState& state = app.State();

    // A check again goes over its chosen rows; a run over the whole list takes the rows
    // present now, and those that arrive while it is told more may come.
    const std::shared_ptr<const RunRows> chosen = state.Rows();
    const bool wholeList = !chosen || chosen->wholeList;
    const auto rowAt = [&chosen, wholeList](int position) {
        return wholeList ? position : chosen->rows[static_cast<std::size_t>(position)];
    };
    int lastRow = 0;
    {
        const threading::Lock::Holder hold(lock);
        toolkit.SetCaption(kStartStopButton, texts.captionStop);
        toolkit.SetEnabled(kStartStopButton, true);
        toolkit.SetCaption(kPauseResumeButton, texts.captionPause);
        toolkit.SetEnabled(kPauseResumeButton, true);
        lastRow = wholeList ? toolkit.ProxyList().RowCount() - 1
                            : static_cast<int>(chosen->rows.size()) - 1;
    }

    // Dispatch: one batch per wakeup, as large as the sink allows. Rows that arrive during the
    // run are taken up only while the run is told more may come; rows imported otherwise
    // wait for the next run.
    int nextRow = 0;
    const bool takesArrivals = wholeList && state.rowsArriving.load();
    for (;;) {
        // Read before the row count: once no more may come, the count read after it holds
        // every row.
        const bool arriving = takesArrivals && state.rowsArriving.load();
        if (takesArrivals) {
            const threading::Lock::Holder hold(lock);
            lastRow = toolkit.ProxyList().RowCount() - 1;
        }
        if (nextRow > lastRow) {
            if (!arriving) {
                break;
            }
            // Nothing to dispatch until a row arrives or a check ends.
            if (!checks.WaitCheckDone(kArrivalPollMs) && pool.State() != threading::kRunning) {
                return false;
            }
            RefreshProgress(app);
            continue;
        }
        const int free = checks.Free();
        if (free > 0) {
            const int batch = std::min(lastRow - nextRow + 1, free);
            for (int i = 0; i < batch; ++i) {
                checks.Start(rowAt(nextRow++));
            }
        }
        if (!checks.WaitCheckDone()) {
            return false;
        }
        RefreshProgress(app);
    }
    return true;
}

// Waits for the checks under way to end; false when the run stopped meanwhile.
bool DrainChecks(Application& app, CheckSink& checks) {
    threading::TaskPool& pool = app.CheckWorkers();
    while (!checks.Idle()) {
        if (pool.State() != threading::kRunning) {
            return false;
        }
        if (checks.WaitCheckDone(100)) {
            RefreshProgress(app);
        }
    }
    // A stop can let the last checks end before the loop looks again, so that the pool is
    // idle as well as stopping: that is still a stop, and a stop shows no report.
    if (pool.State() != threading::kRunning) {
        return false;
    }
    RefreshProgress(app);
    return true;
}

} // namespace

void RunController(Application& app) {
    const bool onEventLoops = app.State().engine.load() == CheckEngine::kEvents;
    if (!StartWorkers(app, onEventLoops ? 1 : std::max(app.State().threads.load(), 1))) {
        return;
    }
    // Event loops stop the checks still under way when they go, as a stopped run's are.
    std::unique_ptr<CheckSink> checks;
    if (onEventLoops) {
        checks = std::make_unique<EventLoopChecks>(app);
    } else {
        checks = std::make_unique<WorkerChecks>(app);
    }
    if (!DispatchChecks(app, *checks) || !DrainChecks(app, *checks)) {
        return;
    }
    checks.reset();
    const text::ProgramTexts& texts = text::Texts();
    toolkit::Toolkit& toolkit = app.Toolkit();
    threading::Lock& lock = app.GlobalLock();
    const RunState& state = app.State();
    {
        const threading::Lock::Holder hold(lock);
        toolkit.SetEnabled(kStartStopButton, false);
        toolkit.SetCaption(kStartStopButton, texts.captionStopping);
        toolkit.SetEnabled(kPauseResumeButton, false);
        toolkit.SetCaption(kPauseResumeButton, texts.captionPause);
    }
    app.CheckWorkers().Stop();

    const std::string report = texts.reportValid + std::to_string(state.validCount.load()) +
                               texts.reportInvalid + std::to_string(state.invalidCount.load());
    toolkit.ShowMessage(report, toolkit::MessageIcon::kInformation, toolkit::MessageButtons::kOk);

    const threading::Lock::Holder hold(lock);
    toolkit.SetCaption(kStartStopButton, texts.captionStart);
    toolkit.SetEnabled(kStartStopButton, true);
}

} // namespace pv::engine
