#include "cli/keep_pool.h"

#include "cli/cli_session.h"
#include "cli/ended_rows.h"
#include "cli/exit_codes.h"
#include "cli/held_results.h"
#include "cli/pool_listing.h"
#include "cli/pool_serving.h"
#include "engine/run_commands.h"
#include "pool/kept_result.h"
#include "pool/open_pool_store.h"
#include "proxylist/proxy_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <utility>

namespace pv::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Results reach the store at least this often, each batch in one transaction.
constexpr auto kBatchInterval = std::chrono::seconds(1);
// An idle keeper sleeps until the next proxy falls due, at most kLongestIdle, and looks
// whether the pool changed meanwhile (an add, a client's report that makes a proxy due at
// once) every kIdleLook: one cheap question (on Redis two commands), where a search for due
// proxies asks every bucket. A due time changes only with a write, which changes the pool's
// stamp, so the longest sleep is a safeguard, not what picks up adds.
constexpr auto kLongestIdle = std::chrono::seconds(30);
constexpr auto kIdleLook = std::chrono::milliseconds(500);
constexpr std::int64_t kHourMs = 60 * 60 * 1000;
// How often a keeper that lost its store looks for it again.
constexpr auto kStoreRetry = std::chrono::seconds(1);
// The most proxies one cycle takes on.
constexpr std::size_t kMostPerCycle = 1000000;

struct CycleCounts {
    int checked = 0;
    int live = 0; // checks that succeeded
};

class Keeper {
public:
    Keeper(pool::PoolStore& store, const KeepOptions& options, std::ostream& out, std::ostream& err,
           const std::atomic<int>& interrupts, const std::function<std::int64_t()>& clock,
           std::shared_ptr<const engine::RunJudge> probed)
        : store_(store)
        , results_(store, options.storeBuffer, err)
        , options_(options)
        , out_(out)
        , err_(err)
        , interrupts_(interrupts)
        , clock_(clock)
        , terminal_(::isatty(STDERR_FILENO) == 1)
        , probed_(std::move(probed)) {}

    // Told why the store fails when its writes first do, and "" once they succeed again.
    void OnStoreState(std::function<void(const std::string&)> told) {
        results_.OnStoreState(std::move(told));
    }

    // Whether the pool file is no longer the one opened; says so once when it is not.
    bool StoreLost() {
        if (const std::optional<std::string> lost = store_.Lost()) {
            err_ << "\rproxy-verifier-cli: " << *lost
                 << "; the keeper stops without writing to it\n"
                 << std::flush;
            return true;
        }
        return false;
    }

    // Checks one cycle's due proxies; false when the engine could not run them or the pool
    // file was lost under it.
    bool RunCycle(std::vector<pool::DueProxy> due) {
        CliSession session(err_, true);
        engine::Application& app = session.App();
        if (countries_.HandTo(app, options_.check, err_) != kExitDone) {
            return false;
        }
        std::vector<std::size_t> dueOfRow;
        // A stored line that gives no proxy (a file changed by hand) fails as unreadable and
        // goes its way to retirement, instead of falling due again at once.
        std::vector<pool::ProxyUpdate> unreadable;
        for (std::size_t i = 0; i < due.size(); ++i) {
            if (const auto address = proxylist::ParseProxyLine(due[i].proxy.line)) {
                session.Rows().AppendProxyRow(*address);
                dueOfRow.push_back(i);
            } else {
                proxylist::ProxyRow row;
                row.outcome = proxylist::RowOutcome::kInvalid;
                row.failure = {http::FailReason::kLineUnreadable, 0};
                unreadable.push_back(pool::KeptResultOf(
                    due[i], row, clock_(), options_.check.bareLineProtocol, options_.schedule));
            }
        }
        results_.Write(std::move(unreadable));
        if (dueOfRow.empty()) {
            return true;
        }
        EndedRows ended(session.Rows());
        engine::RunStart start = engine::RunStart::kNotStarted;
        session.OnUiThread([&] {
            engine::RunSettings settings = SettingsOf(options_.check);
            // The probe made before the first cycle serves it; later cycles probe again,
            // since the machine's own addresses may change over days.
            settings.probedJudge = std::exchange(probed_, nullptr);
            start = engine::StartRun(app, settings, engine::RunRows{});
        });
        if (start != engine::RunStart::kStarted) {
            err_ << "proxy-verifier-cli: the checks could not start\n";
            return false;
        }
        ++cycle_;
        const std::int64_t startedMs = clock_();
        CycleCounts counts;
        std::vector<pool::ProxyUpdate> batch;
        SteadyClock::time_point lastWrite = SteadyClock::now();
        const auto take = [&] {
            const std::int64_t now = clock_();
            for (const auto& [row, read] : ended.TakeEnded()) {
                const pool::DueProxy& proxy = due[dueOfRow[static_cast<std::size_t>(row)]];
                batch.push_back(pool::KeptResultOf(
                    proxy, read, now, options_.check.bareLineProtocol, options_.schedule));
                ++counts.checked;
                counts.live += batch.back().success ? 1 : 0;
            }
        };
        bool stopping = false;
        bool lost = false;
        while (!app.RunRunner().Wait(1)) {
            ended.WaitForChanges(std::chrono::milliseconds(100));
            take();
            if (!lost && SteadyClock::now() - lastWrite >= kBatchInterval) {
                lost = StoreLost();
                if (lost) {
                    app.CheckWorkers().Shutdown();
                    continue;
                }
                results_.Write(std::exchange(batch, {}));
                lastWrite = SteadyClock::now();
            }
            if (interrupts_.load() > 0 && !stopping) {
                stopping = true;
                app.CheckWorkers().Shutdown();
            }
            ShowProgress(app.State(), static_cast<int>(dueOfRow.size()));
        }
        take();
        if (lost || StoreLost()) {
            return false;
        }
        results_.Write(std::exchange(batch, {}));
        const pool::CycleFigures figures{
            .startedMs = startedMs,
            .endedMs = clock_(),
            .checked = counts.checked,
            .good = counts.live,
        };
        try {
            store_.RecordCycle(figures);
            ShowCycle(counts);
        } catch (const pool::PoolError&) {
            // Told when the results could not be written: the figures of a cycle can go.
        }
        return true;
    }

    // Writes what is held while the store was away; true once nothing is held.
    bool WriteHeld() { return results_.WriteHeld(); }
    std::size_t Held() const { return results_.Held(); }

    // Once the clock has passed into another hour: the store's upkeep.
    void UpkeepHourly() {
        const std::int64_t now = clock_();
        if (now / kHourMs != lastUpkeepHour_) {
            store_.Upkeep(now);
            lastUpkeepHour_ = now / kHourMs;
        }
    }

private:
    void ShowProgress(const engine::RunState& state, int total) {
        if (options_.check.quiet || !terminal_) {
            return;
        }
        char line[160];
        std::snprintf(line, sizeof line, "\rcycle %d: %d/%d checked, %d live, %d dead\x1b[K",
                      cycle_, state.doneCount.load(), total, state.validCount.load(),
                      state.invalidCount.load());
        err_ << line << std::flush;
    }

    void ShowCycle(const CycleCounts& counts) {
        if (terminal_ && !options_.check.quiet) {
            err_ << "\r\x1b[K" << std::flush;
        }
        if (options_.check.quiet) {
            return;
        }
        const std::int64_t now = clock_();
        const std::array<int, 4> states = store_.StateCounts();
        const auto pool = [&states](pool::PoolState state) {
            return states[static_cast<std::size_t>(state)];
        };
        char size[32];
        std::snprintf(size, sizeof size, "%.1f MiB",
                      static_cast<double>(store_.StoreBytes()) / (1024.0 * 1024.0));
        out_ << pool::UtcTime(now) << " cycle " << cycle_ << ": checked " << counts.checked << " ("
             << counts.live << " good, " << counts.checked - counts.live << " failed); pool "
             << pool(pool::PoolState::kLive) << " live, " << pool(pool::PoolState::kDead)
             << " dead, " << pool(pool::PoolState::kRetired) << " retired, "
             << pool(pool::PoolState::kNew) << " new; store " << size << '\n'
             << std::flush;
    }

    pool::PoolStore& store_;
    HeldResults results_;
    const KeepOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    const std::atomic<int>& interrupts_;
    const std::function<std::int64_t()>& clock_;
    bool terminal_;
    std::shared_ptr<const engine::RunJudge> probed_;
    KeptCountries countries_;
    int cycle_ = 0;
    std::int64_t lastUpkeepHour_ = -1;
};

// Sleeps until the next proxy falls due, at most kLongestIdle, and no longer once the pool has
// changed (proxies added) or the keeper is asked to stop.
void IdleUntilDue(pool::PoolStore& store, const std::function<std::int64_t()>& clock,
                  const std::atomic<int>& interrupts) {
    const std::optional<std::int64_t> next = store.NextDueMs();
    const std::int64_t stamp = store.ChangeStamp();
    const auto wait = std::chrono::milliseconds(
        next ? std::clamp<std::int64_t>(*next - clock(), 0,
                                        std::chrono::milliseconds(kLongestIdle).count())
             : std::chrono::milliseconds(kLongestIdle).count());
    const SteadyClock::time_point until = SteadyClock::now() + wait;
    while (interrupts.load() == 0 && SteadyClock::now() < until) {
        std::this_thread::sleep_for(
            std::min<SteadyClock::duration>(kIdleLook, until - SteadyClock::now()));
        if (store.Lost() || store.ChangeStamp() != stamp) {
            return;
        }
    }
}

} // namespace

int KeepPool(const std::string& path, const KeepOptions& options, const ServeOptions& serve,
             std::ostream& out, std::ostream& err, const std::atomic<int>& interrupts,
             const std::function<std::int64_t()>& wallClockMs) {
    const CliOptions& check = options.check;
    if (check.url.empty() || check.feature.empty()) {
        err << "proxy-verifier-cli: keep needs a page (--url) and a feature (--feature)\n";
        return kExitUsage;
    }
    const std::unique_ptr<pool::PoolStore> store = pool::OpenPoolStore(
        path, pool::StoreAccess::kKeep,
        pool::StoreOpenOptions{.shard = options.shard, .schedule = options.schedule});
    std::shared_ptr<const engine::RunJudge> probed;
    if (!MinimumAnonymityCanBeJudged(check, err, probed)) {
        return kExitFile;
    }
    PoolServers servers;
    if (serve.Any() &&
        !servers.Start(path, serve, options.schedule, wallClockMs, check.quiet, err)) {
        return kExitFile;
    }
    Keeper keeper(*store, options, out, err, interrupts, wallClockMs, std::move(probed));
    // Health answers 503 while the keeper's own calls to the store fail.
    keeper.OnStoreState([&servers](const std::string& error) { servers.SetKeeperError(error); });
    bool away = false; // the store, since it last failed a read
    while (interrupts.load() == 0) {
        if (keeper.StoreLost()) {
            return kExitFile;
        }
        std::vector<pool::DueProxy> due;
        try {
            // What was held goes first, or the proxies it checked would be due again.
            if (!keeper.WriteHeld()) {
                throw pool::PoolError("results held while it was away cannot be written yet");
            }
            keeper.UpkeepHourly();
            due = store->Due(wallClockMs(), kMostPerCycle);
            if (due.empty()) {
                IdleUntilDue(*store, wallClockMs, interrupts);
            }
            if (away) {
                away = false;
                err << "proxy-verifier-cli: the store answers again\n" << std::flush;
                servers.SetKeeperError({});
            }
        } catch (const pool::PoolError& error) {
            // Lost (a store on another machine, restarted): looked for again, and the results
            // held meanwhile are written once it answers.
            if (!away) {
                away = true;
                err << "proxy-verifier-cli: cannot read the pool (" << error.what()
                    << "); trying again\n"
                    << std::flush;
            }
            servers.SetKeeperError(error.what());
            std::this_thread::sleep_for(kStoreRetry);
            continue;
        }
        if (!due.empty() && !keeper.RunCycle(std::move(due))) {
            return kExitFile;
        }
    }
    if (!keeper.WriteHeld()) {
        err << "proxy-verifier-cli: " << keeper.Held()
            << " results could not be written: the store does not answer\n";
    }
    return kExitDone;
}

} // namespace pv::cli
