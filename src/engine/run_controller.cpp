#include "engine/run_controller.h"

#include "engine/application.h"
#include "engine/judge_probe.h"
#include "engine/progress.h"
#include "engine/proxy_check.h"
#include "proxylist/proxy_table.h"
#include "text/program_texts.h"
#include "toolkit/control_names.h"

#include <algorithm>
#include <string>
#include <thread>

namespace pv::engine {

using toolkit::kPauseResumeButton;
using toolkit::kStartStopButton;

namespace {

// How often a run whose rows are still arriving looks for new ones while nothing ends.
constexpr int kArrivalPollMs = 50;

// Starts the workers while the page is probed for a judge; false, with the start button
// offered again, when they could not start.
bool StartWorkers(Application& app) {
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
    const bool created = pool.Create(std::max(state.threads.load(), 1));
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

// Posts the rows' checks, a batch per wakeup as large as the idle workers allow, until every
// row has its check; false when the run stopped first.
bool DispatchChecks(Application& app) {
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

    // Dispatch: one batch per wakeup, as large as the idle workers allow. Rows that arrive
    // during the run are taken up only while the run is told more may come; rows imported
    // otherwise wait for the next run.
    const threading::TaskRoutine check = [&app](std::int32_t row, std::int32_t) {
        ProxyCheckTask(app, row);
    };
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
            if (!pool.WaitTaskDone(kArrivalPollMs) && pool.State() != threading::kRunning) {
                return false;
            }
            RefreshProgress(app);
            continue;
        }
        // Checks posted and not yet taken up have their workers already.
        const int free = pool.FreeWorkers() - pool.QueuedCount();
        if (free > 0) {
            const int batch = std::min(lastRow - nextRow + 1, free);
            for (int i = 0; i < batch; ++i) {
                pool.Post(check, rowAt(nextRow++));
            }
        }
        if (!pool.WaitTaskDone()) {
            return false;
        }
        RefreshProgress(app);
    }
    return true;
}

// Waits for the checks under way to end; false when the run stopped meanwhile.
bool DrainChecks(Application& app) {
    threading::TaskPool& pool = app.CheckWorkers();
    while (!pool.IsIdle()) {
        if (pool.State() != threading::kRunning) {
            return false;
        }
        if (pool.WaitTaskDone(100)) {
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
    if (!StartWorkers(app) || !DispatchChecks(app) || !DrainChecks(app)) {
        return;
    }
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
