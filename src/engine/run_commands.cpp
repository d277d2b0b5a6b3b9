/*
 * Handles the window's start/stop, pause/resume and check-again commands. The start/stop button's
 * caption stands for the run's state: StartOrStopRun disables the button, reads the caption and
 * either starts a run or stops the pool and waits for the run's thread, and RunGoing tests the
 * same caption. StartRun drops out-of-range rows and checks the inputs. It then stores every
 * setting in the shared RunState, caps concurrent checks by the open-file limit, resets the
 * counters and starts RunController on the run runner. CheckRowsAgain and FailedRows let a run
 * cover only chosen rows.
 */
#include "engine/run_commands.h"

#include "engine/application.h"
#include "engine/open_file_budget.h"
#include "engine/progress.h"
#include "engine/run_controller.h"
#include "http/transfer_descriptors.h"
#include "proxylist/proxy_table.h"
#include "proxylist/source_lines.h"
#include "text/blanks.h"
#include "text/program_texts.h"
#include "toolkit/control_names.h"

#include <algorithm>
#include <string>

namespace pv::engine {

using toolkit::kPauseResumeButton;
using toolkit::kStartStopButton;
using toolkit::MessageButtons;
using toolkit::MessageIcon;

namespace {

void StartRunFromWindow(Application& app, RunRows rows) {
    const text::ProgramTexts& texts = text::Texts();
    toolkit::Toolkit& toolkit = app.Toolkit();
    // The window's fields are combined with the application's kept choices for lines without a
    // scheme and for retries.
    RunSettings settings = ReadRunSettings(toolkit, app.BareLineChoice());
    settings.retries = app.RetriesChoice();
    const bool wholeList = rows.wholeList;
    const RunStart start = StartRun(app, settings, std::move(rows));
    // The message names the cause: bad input, an empty list for a whole-list run, or no surviving
    // rows for a check-again.
    if (start == RunStart::kNoRows || start == RunStart::kBadInput) {
        const std::string& text = start == RunStart::kBadInput ? texts.startBadInput
                                  : wholeList                  ? texts.startNoRows
                                                               : texts.checkAgainNoRows;
        toolkit.ShowMessage(text, MessageIcon::kExclamation, MessageButtons::kOk);
    }
    // Any outcome but kStarted gives back the button the caller disabled.
    if (start != RunStart::kStarted) {
        toolkit.SetEnabled(kStartStopButton, true);
        return;
    }
    // The box shows how many checks the run makes at once when the open-file limit allows
    // fewer than it asked for.
    const RunState& state = app.State();
    // When the limit lowered the thread count, the box is rewritten to show the number actually
    // used.
    if (state.threads.load() < state.threadsAsked.load()) {
        toolkit.SetCaption(toolkit::kThreadsEdit, std::to_string(state.threads.load()));
    }
}

void StopRun(Application& app) {
    const text::ProgramTexts& texts = text::Texts();
    toolkit::Toolkit& toolkit = app.Toolkit();
    // Shows the stopping caption and resets Pause before stopping, then blocks the UI thread until
    // the run's thread ends.
    toolkit.SetCaption(kStartStopButton, texts.captionStopping);
    toolkit.SetEnabled(kPauseResumeButton, false);
    toolkit.SetCaption(kPauseResumeButton, texts.captionPause);
    app.CheckWorkers().Stop();
    app.RunRunner().WaitEnd();
    toolkit.SetCaption(kStartStopButton, texts.captionStart);
    toolkit.SetEnabled(kStartStopButton, true);
}

// The most descriptors one of the run's checks holds: on event loops, fewer, and fewest when
// no proxy's address is a name to resolve (rows still arriving may be).
int DescriptorsPerCheck(Application& app, CheckEngine engine) {
    // Pool workers always take the most a transfer can hold.
    if (engine == CheckEngine::kWorkers) {
        return http::kMostDescriptorsPerTransfer;
    }
    // Rows still being added may hold names, so the larger figure is assumed.
    if (app.State().rowsArriving.load()) {
        return http::kMostDescriptorsPerLoopTransfer;
    }
    bool named = false;
    app.Toolkit().ProxyList().VisitAllRows([&named](int, const proxylist::RowFields& fields) {
        // Any host that is not address text makes the run count as needing name resolution.
        named = named || !proxylist::IsAddressText(fields.host);
    });
    return named ? http::kMostDescriptorsPerLoopTransfer
                 : http::kDescriptorsPerLoopTransferToAnAddress;
}

} // namespace

RunStart StartRun(Application& app, const RunSettings& settings, RunRows rows) {
    RunState& state = app.State();
    const int tableRows = app.Toolkit().ProxyList().RowCount();
    // Drops indices outside the table: with 5 rows, {-1, 2, 7} becomes {2}.
    std::erase_if(rows.rows, [tableRows](int row) { return row < 0 || row >= tableRows; });
    // A whole-list run needs at least one row; a chosen-rows run needs at least one surviving
    // index.
    if (tableRows < 1 || (!rows.wholeList && rows.rows.empty())) {
        return RunStart::kNoRows;
    }
    // The URL is stored trimmed and the feature as given; an empty one of either refuses the run.
    state.SetUrl(std::string(text::TrimBlanks(settings.url)));
    state.SetFeature(settings.feature);
    if (state.Url()->empty() || state.Feature()->empty()) {
        return RunStart::kBadInput;
    }
    state.utfDecode.store(settings.utfDecode ? 1 : 0);
    state.threadsAsked.store(settings.threads);
    const int descriptorsPerCheck = DescriptorsPerCheck(app, settings.engine);
    state.descriptorsPerCheck.store(descriptorsPerCheck);
    // Concurrent checks are the smaller of what was asked and what the limit allows: asking 500
    // with 237 allowed gives 237.
    state.threads.store(
        std::min(settings.threads, ChecksTheOpenFileLimitAllows(descriptorsPerCheck)));
    state.connectTimeoutMs.store(settings.connectTimeoutMs);
    state.verifyTimeoutMs.store(settings.verifyTimeoutMs);
    state.bareLineProtocol.store(settings.bareLineProtocol);
    state.checkProxyCertificate.store(settings.checkProxyCertificate);
    state.minAnonymity.store(settings.minAnonymity);
    state.retries.store(settings.retries);
    state.engine.store(settings.engine);
    state.SetProbedJudge(settings.probedJudge);
    state.SetRows(std::move(rows));
    // Counters are reset and the panes refreshed before the thread starts, so the window shows the
    // new run's zeros.
    state.ResetRunCounters();
    RefreshProgress(app);
    // The thread runs the controller and then tells the toolkit the run ended; its argument is
    // ignored.
    const bool started = app.RunRunner().Start([&app](std::uintptr_t) -> std::uint32_t {
        RunController(app);
        app.Toolkit().RunEnded();
        return 0;
    });
    return started ? RunStart::kStarted : RunStart::kNotStarted;
}

void StartOrStopRun(Application& app) {
    const text::ProgramTexts& texts = text::Texts();
    toolkit::Toolkit& toolkit = app.Toolkit();
    toolkit.SetEnabled(kStartStopButton, false);
    const std::string caption = toolkit.GetCaption(kStartStopButton);
    // Any other caption, such as the stopping one, just re-enables the button.
    if (caption == texts.captionStart) {
        StartRunFromWindow(app, RunRows{});
    } else if (caption == texts.captionStop) {
        StopRun(app);
    } else {
        toolkit.SetEnabled(kStartStopButton, true);
    }
}

bool RunGoing(Application& app) {
    // Every caption but Start counts as running, the stopping caption included.
    return app.Toolkit().GetCaption(kStartStopButton) != text::Texts().captionStart;
}

void CheckRowsAgain(Application& app, std::vector<int> rows) {
    toolkit::Toolkit& toolkit = app.Toolkit();
    // Ignored while a run goes on, without a message.
    if (RunGoing(app)) {
        return;
    }
    toolkit.SetEnabled(kStartStopButton, false);
    // Sorted and made unique, so each row is checked once and in list order.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    StartRunFromWindow(app, RunRows{false, std::move(rows)});
}

std::vector<int> FailedRows(const proxylist::ProxyTable& table) {
    std::vector<int> failed;
    table.VisitAllRows([&failed](int row, const proxylist::RowFields& fields) {
        // Only invalid and timed-out rows count as failed.
        if (fields.outcome == proxylist::RowOutcome::kInvalid ||
            fields.outcome == proxylist::RowOutcome::kTimeout) {
            failed.push_back(row);
        }
    });
    return failed;
}

void PauseOrResumeRun(Application& app) {
    const text::ProgramTexts& texts = text::Texts();
    toolkit::Toolkit& toolkit = app.Toolkit();
    toolkit.SetEnabled(kPauseResumeButton, false);
    const std::string caption = toolkit.GetCaption(kPauseResumeButton);
    // An unknown caption leaves the pool as it is and only re-enables the button.
    if (caption == texts.captionPause) {
        app.CheckWorkers().Pause();
        toolkit.SetCaption(kPauseResumeButton, texts.captionResume);
    } else if (caption == texts.captionResume) {
        app.CheckWorkers().Resume();
        toolkit.SetCaption(kPauseResumeButton, texts.captionPause);
    }
    toolkit.SetEnabled(kPauseResumeButton, true);
}

void OnWindowDestroying(Application& app) {
    // The flag is set before the pool shuts down.
    app.State().windowGone.store(true);
    // For good: a run whose controller is still starting the pool must not go on unseen.
    app.CheckWorkers().Shutdown();
}

} // namespace pv::engine
