/*
 * Runs one row's proxy check on a pool worker. ProxyCheckTask reads the row and the run's settings
 * and runs CheckOnce. While WorthRetrying holds, it repeats CheckOnce up to the run's retry count,
 * pausing between tries. CheckOnce takes attempt plans from a ProtocolSearch, runs each through
 * TryProxy and feeds each result back until no plan is left. WriteResult and FailWithoutConnecting
 * write into the shared table under the global lock and bump the shared RunState counters.
 */
#include "engine/proxy_check.h"

#include "engine/application.h"
#include "engine/check_steps.h"
#include "http/http_request.h"
#include "proxylist/proxy_table.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace pv::engine {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One attempt, waiting for its page in one-second steps and giving up early when the pool
// stops.
Attempt TryProxy(Application& app, const proxylist::ProxyRow& proxy, const AttemptPlan& plan,
                 const CheckSettings& settings) {
    threading::TaskPool& pool = app.CheckWorkers();
    http::HttpRequest request;
    const std::int64_t start = app.NowMs();
    const std::string token = StartAttempt(request, proxy, plan, settings);
    bool complete = false;
    // Waits at most plan.waits seconds; with waits 0 there is no wait, and ReadAttempt gets an
    // unfinished request.
    for (int wait = plan.waits; wait > 0 && !complete; --wait) {
        complete = request.WaitForResponse(1);
        if (complete) {
            break;
        }
        // Any pool state other than kRunning aborts the request and returns the attempt marked
        // stopped, without reading it.
        if (pool.State() != threading::kRunning) {
            request.Abort();
            Attempt stopped;
            stopped.stopped = true;
            return stopped;
        }
        // A failure reported before the time runs out ends the wait early, and ReadAttempt then
        // reads that failure.
        if (request.Failure().reason != http::FailReason::kNone) {
            break;
        }
    }
    // The delay is measured from before StartAttempt, so it includes setting up the request.
    return ReadAttempt(request, complete, app.NowMs() - start, token, proxy, settings);
}

// Checks the row's proxy once, every attempt on this thread.
Finding CheckOnce(Application& app, std::int32_t row, const proxylist::ProxyRow& proxy,
                  const CheckSettings& settings) {
    ProtocolSearch search(app.State(), proxy, settings);
    // After returns the next plan, or none once the search has settled.
    for (std::optional<AttemptPlan> plan = search.First(); plan;) {
        plan = search.After(TryProxy(app, proxy, *plan, settings));
    }
    return search.Result(app, row);
}

// Waits `pause`, a tenth at a time; false when the pool stops meanwhile.
bool PauseUnlessStopped(threading::TaskPool& pool, std::chrono::milliseconds pause) {
    // Sleeps in tenths of the pause and cuts the last sleep to the time left: a 2-second pause is
    // slept in 200 ms steps, with the pool's state checked before each one.
    const SteadyClock::time_point end = SteadyClock::now() + pause;
    while (SteadyClock::now() < end) {
        if (pool.State() != threading::kRunning) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<SteadyClock::duration>(pause / 10, end - SteadyClock::now()));
    }
    // Checks once more, so a stop during the last sleep still yields false.
    return pool.State() == threading::kRunning;
}

} // namespace

void FailWithoutConnecting(Application& app, std::int32_t row, http::FailReason reason) {
    RunState& state = app.State();
    CheckObservation observed;
    // The run's connect time-out is copied in for ClassifyCheck to judge by.
    observed.connectTimeoutMs = state.connectTimeoutMs.load();
    observed.transferFailure = {reason, 0};
    const proxylist::RowOutcome outcome = ClassifyCheck(observed);
    // The invalid count rises before the result is written, and the done count only after the row
    // shows it.
    state.invalidCount.fetch_add(1);
    WriteResult(app, row, outcome, "*/*", FailureOfCheck(observed, outcome), {});
    state.doneCount.fetch_add(1);
}

int WaitCountFor(std::int32_t verifyTimeoutMs) {
    return verifyTimeoutMs / 1000 + (verifyTimeoutMs % 1000 > 0 ? 1 : 0);
}

void WriteResult(Application& app, std::int32_t row, proxylist::RowOutcome outcome,
                 std::string_view delay, proxylist::RowFailure failure,
                 const proxylist::RowReveal& reveal) {
    const threading::Lock::Holder hold(app.GlobalLock());
    proxylist::ProxyTable& table = app.Toolkit().ProxyList();
    table.SetResult(row, delay, StatusTextOf(outcome), StateImageOf(outcome), outcome, failure,
                    reveal);
    RunState& state = app.State();
    // highestShownRow holds row + 1. Row 10 finishing after 0 scrolls row 11 into view and stores
    // 11; row 11 finishing next fails 11 > 11, so rows finishing out of order never scroll the
    // list back.
    if (row > state.highestShownRow) {
        table.EnsureVisible(row + 1);
        state.highestShownRow = row + 1;
    }
}

void ProxyCheckTask(Application& app, std::int32_t row) {
    // A task that starts after the pool stopped returns without touching its row.
    if (app.CheckWorkers().State() != threading::kRunning) {
        return;
    }
    const std::optional<proxylist::ProxyRow> proxy = ReadRowToCheck(app, row);
    // When ReadRowToCheck yields no row, nothing is written or counted here.
    if (!proxy) {
        return;
    }
    const CheckSettings settings = ReadCheckSettings(app.State());
    Finding found = CheckOnce(app, row, *proxy, settings);
    // Each retry is a whole new CheckOnce, protocol search included, and its finding replaces the
    // earlier one.
    for (int retries = settings.retries; retries > 0 && WorthRetrying(found); --retries) {
        if (!PauseUnlessStopped(app.CheckWorkers(), kRetryPause)) {
            // Marked stopped so that ConcludeCheck sees the check was cut short.
            found.stopped = true;
            break;
        }
        found = CheckOnce(app, row, *proxy, settings);
    }
    ConcludeCheck(app, row, std::move(found));
}

} // namespace pv::engine
