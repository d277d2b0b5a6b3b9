/*
 * Runs the keeper's loop. Each pass writes held results, does hourly upkeep and takes up to
 * kMostPerCycle due proxies, then either idles or runs a cycle over them. RunCycle parses each due
 * line and starts the checks. It gathers ended rows every 100 ms, writes them in batches through
 * HeldResults about once per kBatchInterval, and then records the cycle's figures. A store failure
 * during a pass's reads makes Run report the store lost, sleep kStoreRetry and try again. A
 * replaced pool file, or checks that cannot start, end Run.
 */
#include "keep/keeper.h"

#include "pool/kept_result.h"

#include <algorithm>
#include <utility>

namespace pv::keep {

namespace {

constexpr std::int64_t kHourMs = 60 * 60 * 1000;

template <typename Duration>
std::int64_t Ms(Duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

} // namespace

Keeper::Keeper(pool::PoolStore& store, CycleChecks& checks, KeepClock& clock, KeepSink& sink,
               const KeeperSettings& settings)
    : store_(store)
    , checks_(checks)
    , clock_(clock)
    , sink_(sink)
    , settings_(settings)
    , results_(store, settings.storeBuffer, sink, settings.metrics) {}

KeepEnd Keeper::Run(const std::function<bool()>& stopAsked) {
    bool away = false; // the store, since it last failed a read
    while (!stopAsked()) {
        if (StoreReplaced()) {
            return KeepEnd::kStoreReplaced;
        }
        std::vector<pool::DueProxy> due;
        try {
            // What was held goes first, or the proxies it checked would be due again.
            if (!results_.WriteHeld()) {
                throw pool::PoolError("results held while it was away cannot be written yet");
            }
            UpkeepHourly();
            due = store_.Due(clock_.NowMs(), kMostPerCycle);
            if (due.empty()) {
                IdleUntilDue(stopAsked);
            }
            // `away` is cleared only after a whole pass succeeded, so StoreBack comes once per
            // outage, after the StoreLost whose `first` was true.
            if (std::exchange(away, false)) {
                sink_.StoreBack();
            }
        } catch (const pool::PoolError& error) {
            if (settings_.metrics != nullptr) {
                settings_.metrics->storeErrors.Add();
            }
            // Lost (a store on another machine, restarted): looked for again, and the results
            // held meanwhile are written once it answers.
            sink_.StoreLost(error.what(), !std::exchange(away, true));
            clock_.SleepFor(kStoreRetry);
            continue;
        }
        if (!due.empty()) {
            if (const std::optional<KeepEnd> end = RunCycle(std::move(due), stopAsked)) {
                return *end;
            }
        }
    }
    // After a stop, one last try at the held results; what still cannot be written is only
    // reported.
    if (!results_.WriteHeld()) {
        sink_.HeldUnwritten(results_.Held());
    }
    return KeepEnd::kStopped;
}

bool Keeper::StoreReplaced() {
    if (const std::optional<std::string> lost = store_.Lost()) {
        sink_.StoreReplaced(*lost);
        return true;
    }
    return false;
}

std::optional<KeepEnd> Keeper::RunCycle(std::vector<pool::DueProxy> due,
                                        const std::function<bool()>& stopAsked) {
    std::vector<proxylist::ProxyAddress> proxies;
    std::vector<std::size_t> dueOf; // of each proxy checked
    // A stored line that gives no proxy (a file changed by hand) fails as unreadable and goes
    // its way to retirement, instead of falling due again at once.
    std::vector<pool::ProxyUpdate> unreadable;
    for (std::size_t i = 0; i < due.size(); ++i) {
        // dueOf maps each parsed proxy's index in `proxies` back to its place in `due`, since
        // unreadable lines leave gaps. With lines A, bad, C, proxies holds A and C, and dueOf
        // holds 0 and 2.
        if (const auto address = proxylist::ParseProxyLine(due[i].proxy.line)) {
            proxies.push_back(*address);
            dueOf.push_back(i);
        } else {
            proxylist::ProxyRow row;
            row.outcome = proxylist::RowOutcome::kInvalid;
            row.failure = {http::FailReason::kLineUnreadable, 0};
            unreadable.push_back(pool::KeptResultOf(
                due[i], row, clock_.NowMs(), settings_.bareLineProtocol, settings_.schedule));
        }
    }
    // Called even when empty, so results held from before get another try.
    results_.Write(std::move(unreadable));
    if (proxies.empty()) {
        return std::nullopt;
    }
    const std::unique_ptr<CheckRun> run = checks_.Start(proxies);
    if (!run) {
        return KeepEnd::kChecksFailed;
    }
    ++cycle_;
    const std::int64_t startedMs = clock_.NowMs();
    int checked = 0;
    int live = 0;
    std::vector<pool::ProxyUpdate> batch;
    std::int64_t lastWrite = clock_.SteadyMs();
    const auto take = [&](std::chrono::milliseconds wait) {
        const auto ended = run->TakeEnded(wait);
        const std::int64_t now = clock_.NowMs();
        for (const auto& [index, row] : ended) {
            batch.push_back(pool::KeptResultOf(due[dueOf[index]], row, now,
                                               settings_.bareLineProtocol, settings_.schedule));
            ++checked;
            live += batch.back().success ? 1 : 0;
            if (settings_.metrics != nullptr) {
                settings_.metrics->CountCheck(batch.back().success, row.failure.reason,
                                              batch.back().delayMs);
            }
        }
        if (settings_.metrics != nullptr) {
            settings_.metrics->dueBacklog.Set(static_cast<std::int64_t>(proxies.size()) - checked);
        }
    };
    bool stopping = false;
    bool lost = false;
    while (!run->Ended()) {
        take(std::chrono::milliseconds(100));
        // Writes go at most once per kBatchInterval of steady time, tested each 100 ms round. The
        // pool file is checked first, so nothing is written into a replaced one.
        if (!lost && clock_.SteadyMs() - lastWrite >= Ms(kBatchInterval)) {
            lost = StoreReplaced();
            if (lost) {
                // After Stop, Ended is true, so the loop ends; continue skips the write and the
                // stop question.
                run->Stop();
                continue;
            }
            results_.Write(std::exchange(batch, {}));
            lastWrite = clock_.SteadyMs();
        }
        if (!stopping && stopAsked()) {
            stopping = true;
            run->Stop();
        }
        sink_.Progress({cycle_, static_cast<int>(proxies.size()), run->Counts()});
    }
    // A last take with no wait gathers the rows that ended after the final take in the loop.
    take(std::chrono::milliseconds(0));
    if (lost || StoreReplaced()) {
        return KeepEnd::kStoreReplaced;
    }
    results_.Write(std::exchange(batch, {}));
    pool::CycleFigures figures{
        .startedMs = startedMs,
        .endedMs = clock_.NowMs(),
        .checked = checked,
        .good = live,
        .states = std::nullopt,
    };
    if (settings_.metrics != nullptr) {
        settings_.metrics->cycles.Add();
        settings_.metrics->lastCycleMs.Set(figures.endedMs - figures.startedMs);
        settings_.metrics->dueBacklog.Set(0);
    }
    // A store failure here drops the figures and the sink's CycleEnded call, and the keeper goes
    // on.
    try {
        figures.states = store_.StateCounts();
        store_.RecordCycle(figures);
        sink_.CycleEnded({cycle_, checked, live, figures.endedMs});
    } catch (const pool::PoolError&) {
        // Told when the results could not be written: the figures of a cycle can go.
    }
    return std::nullopt;
}

void Keeper::IdleUntilDue(const std::function<bool()>& stopAsked) {
    const std::optional<std::int64_t> next = store_.NextDueMs();
    const std::int64_t stamp = store_.ChangeStamp();
    // Example: next due in 12 s gives a 12 s wait, and an overdue one gives 0. None due, or one
    // more than 30 s away, gives kLongestIdle.
    const std::int64_t wait =
        next ? std::clamp<std::int64_t>(*next - clock_.NowMs(), 0, Ms(kLongestIdle))
             : Ms(kLongestIdle);
    const std::int64_t until = clock_.SteadyMs() + wait;
    // A due time changes only with a write, which changes the pool's stamp: one cheap
    // question a look, where a search for due proxies asks every bucket.
    while (!stopAsked() && clock_.SteadyMs() < until) {
        clock_.SleepFor(std::chrono::milliseconds(
            std::min<std::int64_t>(Ms(kIdleLook), until - clock_.SteadyMs())));
        // Returns early on a lost file or any write, so Run asks for due proxies again.
        if (store_.Lost() || store_.ChangeStamp() != stamp) {
            return;
        }
    }
}

void Keeper::UpkeepHourly() {
    const std::int64_t now = clock_.NowMs();
    // lastUpkeepHour_ starts at -1, so upkeep runs on the first pass and then each time the wall
    // clock enters a new hour. For example, 3599999 ms is hour 0 and 3600000 ms is hour 1.
    if (now / kHourMs != lastUpkeepHour_) {
        store_.Upkeep(now);
        lastUpkeepHour_ = now / kHourMs;
    }
}

} // namespace pv::keep
