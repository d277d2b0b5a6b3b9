/*
 * Runs `keep`. A keep::Keeper drives cycles on the pool store, and EngineCycleChecks starts each
 * cycle as a fresh engine session (EngineCheckRun), whose ended rows, counts and end the keeper
 * polls. TerminalKeepSink reports cycles, progress and store troubles, and passes the store's
 * health on to the pool servers. On shard 0 only, a source feeder and, when profiles are named, a
 * profile checker run on jthreads with store connections of their own; both stop once the keeper
 * has returned or `interrupts` rises. The keeper runs on the calling thread, and the helper
 * threads are joined after it, before the exit code is chosen.
 */
#include "cli/keep_pool.h"

#include "cli/cli_session.h"
#include "cli/ended_rows.h"
#include "cli/exit_codes.h"
#include "cli/pool_listing.h"
#include "cli/pool_serving.h"
#include "engine/application.h"
#include "engine/run_commands.h"
#include "keep/keeper.h"
#include "keep/profile_checks.h"
#include "keep/source_feeder.h"
#include "pool/open_pool_store.h"
#include "threading/thread_priority.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <unistd.h>
#include <utility>

namespace pv::cli {

namespace {

// One cycle's checks by the engine, on a session of their own.
class EngineCheckRun final : public keep::CheckRun {
public:
    // ended_ is built from session_.Rows(), and members are initialised in declaration order, so
    // session_ must stay declared above ended_.
    explicit EngineCheckRun(std::ostream& err)
        : session_(err, true)
        , ended_(session_.Rows()) {}

    CliSession& Session() { return session_; }

    std::vector<std::pair<std::size_t, proxylist::ProxyRow>>
    TakeEnded(std::chrono::milliseconds wait) override {
        // With a zero or negative wait, the rows ended so far are taken without blocking;
        // otherwise it first waits up to `wait` for a change. Row indexes are widened to size_t
        // for the keeper.
        if (wait.count() > 0) {
            ended_.WaitForChanges(wait);
        }
        std::vector<std::pair<std::size_t, proxylist::ProxyRow>> ended;
        for (auto& [row, read] : ended_.TakeEnded()) {
            ended.emplace_back(static_cast<std::size_t>(row), std::move(read));
        }
        return ended;
    }
    // Waits for the run's end, so that the keeper's next look comes kLeastLookInterval later.
    bool Ended() override {
        return session_.App().RunRunner().Wait(static_cast<int>(kLeastLookInterval.count()));
    }
    // Shuts down only the check workers of this run's own session.
    void Stop() override { session_.App().CheckWorkers().Shutdown(); }
    // The three counters are separate atomics read one after another, so the numbers may come from
    // slightly different moments of the run.
    keep::CheckCounts Counts() override {
        const engine::RunState& state = session_.App().State();
        return {state.doneCount.load(), state.validCount.load(), state.invalidCount.load()};
    }

private:
    CliSession session_;
    EndedRows ended_;
};

// Starts each cycle's run. It holds the options by reference, so they must outlive it, as
// KeepPool's `check` does. countries_ lives across cycles and is handed to every new application
// before its rows are added.
class EngineCycleChecks final : public keep::CycleChecks {
public:
    EngineCycleChecks(const CliOptions& options, std::ostream& err,
                      std::shared_ptr<const engine::RunJudge> probed)
        : options_(options)
        , err_(err)
        , probed_(std::move(probed)) {}

    std::unique_ptr<keep::CheckRun>
    Start(const std::vector<proxylist::ProxyAddress>& proxies) override {
        // Each cycle gets a new EngineCheckRun, and so a new session and application. A null
        // return means no run this cycle: either the countries could not be handed on, or the
        // engine did not start.
        auto run = std::make_unique<EngineCheckRun>(err_);
        engine::Application& app = run->Session().App();
        if (countries_.HandTo(app, options_, err_) != kExitDone) {
            return nullptr;
        }
        for (const proxylist::ProxyAddress& proxy : proxies) {
            run->Session().Rows().AppendProxyRow(proxy);
        }
        engine::RunStart start = engine::RunStart::kNotStarted;
        // The settings are made and StartRun is called inside OnUiThread; `start` is read once
        // that call returns.
        run->Session().OnUiThread([&] {
            engine::RunSettings settings = SettingsOf(options_);
            // The probe made before the first cycle serves it; later cycles probe again,
            // since the machine's own addresses may change over days.
            settings.probedJudge = std::exchange(probed_, nullptr);
            start = engine::StartRun(app, settings, engine::RunRows{});
        });
        if (start != engine::RunStart::kStarted) {
            err_ << "proxy-verifier-cli: the checks could not start\n";
            return nullptr;
        }
        return run;
    }

private:
    const CliOptions& options_;
    std::ostream& err_;
    std::shared_ptr<const engine::RunJudge> probed_;
    KeptCountries countries_;
};

// What the keeper does, told on the terminal: a line per cycle on `out`, progress and the
// store's troubles on `err`; and to the servers beside it, whose health says what the keeper
// meets in the store.
class TerminalKeepSink final : public keep::KeepSink {
public:
    // terminal_ is fixed here from whether standard error is a terminal. It decides only whether
    // the carriage-return progress line is drawn and cleared.
    TerminalKeepSink(pool::PoolStore& store, PoolServers& servers, bool quiet, std::ostream& out,
                     std::ostream& err)
        : store_(store)
        , servers_(servers)
        , quiet_(quiet)
        , terminal_(::isatty(STDERR_FILENO) == 1)
        , out_(out)
        , err_(err) {}

    // Redraws a single line: \r returns to its start, and ESC [K clears what a longer earlier line
    // left. Nothing is drawn when quiet or when standard error is not a terminal, so logs get no
    // partial lines.
    void Progress(const keep::CycleProgress& progress) override {
        if (quiet_ || !terminal_) {
            return;
        }
        // snprintf cuts a longer line short rather than write past these 160 bytes.
        char line[160];
        std::snprintf(line, sizeof line, "\rcycle %d: %d/%d checked, %d live, %d dead\x1b[K",
                      progress.cycle, progress.counts.done, progress.total, progress.counts.live,
                      progress.counts.dead);
        err_ << line << std::flush;
    }

    // A drawn progress line is cleared first, so the cycle's line starts at column one. Failed is
    // checked minus live: 120 checked with 85 live prints 35 failed. Pool counts are indexed by
    // PoolState's numeric value into the four slots StateCounts returns.
    void CycleEnded(const keep::CycleEnded& cycle) override {
        if (quiet_) {
            return;
        }
        if (terminal_) {
            err_ << "\r\x1b[K" << std::flush;
        }
        const std::array<int, 4> states = store_.StateCounts();
        const auto pool = [&states](pool::PoolState state) {
            return states[static_cast<std::size_t>(state)];
        };
        // One decimal place: 3,670,016 bytes prints as 3.5 MiB.
        char size[32];
        std::snprintf(size, sizeof size, "%.1f MiB",
                      static_cast<double>(store_.StoreBytes()) / (1024.0 * 1024.0));
        out_ << pool::UtcTime(cycle.endedMs) << " cycle " << cycle.cycle << ": checked "
             << cycle.checked << " (" << cycle.live << " good, " << cycle.checked - cycle.live
             << " failed); pool " << pool(pool::PoolState::kLive) << " live, "
             << pool(pool::PoolState::kDead) << " dead, " << pool(pool::PoolState::kRetired)
             << " retired, " << pool(pool::PoolState::kNew) << " new; store " << size << '\n'
             << std::flush;
    }

    // Only the first loss in a run of failures is printed, so a store that stays away does not
    // flood `err`. The servers are told each time, so their health carries the latest reason.
    void StoreLost(const std::string& why, bool first) override {
        if (first) {
            err_ << "proxy-verifier-cli: cannot read the pool (" << why << "); trying again\n"
                 << std::flush;
        }
        servers_.SetKeeperError(why);
    }

    // An empty keeper error marks the servers' health good again; StoreBack and WritesBack both
    // clear it.
    void StoreBack() override {
        err_ << "proxy-verifier-cli: the store answers again\n" << std::flush;
        servers_.SetKeeperError({});
    }

    // Checks go on while results are held in memory, up to `most`, and the servers see the reason
    // as the keeper's error.
    void WritesHeld(const std::string& why, std::size_t most) override {
        err_ << "proxy-verifier-cli: the store failed (" << why
             << "); checking on, holding at most " << most << " results until it answers\n"
             << std::flush;
        servers_.SetKeeperError(why);
    }

    void WritesBack(std::size_t written, std::size_t heldMost, std::size_t dropped) override {
        err_ << "proxy-verifier-cli: the store answers again: wrote " << written
             << " held results (at most " << heldMost << " held at once), dropped " << dropped
             << "\n"
             << std::flush;
        servers_.SetKeeperError({});
    }

    // The leading \r overwrites a progress line instead of following it. The servers are not told
    // here.
    void StoreReplaced(const std::string& why) override {
        err_ << "\rproxy-verifier-cli: " << why << "; the keeper stops without writing to it\n"
             << std::flush;
    }

    void HeldUnwritten(std::size_t held) override {
        err_ << "proxy-verifier-cli: " << held
             << " results could not be written: the store does not answer\n";
    }

private:
    // The store and servers are owned by KeepPool, which builds them before the sink and destroys
    // them after it.
    pool::PoolStore& store_;
    PoolServers& servers_;
    bool quiet_;
    bool terminal_;
    std::ostream& out_;
    std::ostream& err_;
};

// Checks for the profiles made at once: beside the keeper's, never in their place.
constexpr int kProfileChecksAtOnce = 16;

} // namespace

int KeepPool(const std::string& path, const KeepOptions& options, const ServeOptions& serve,
             std::ostream& out, std::ostream& err, const std::atomic<int>& interrupts,
             const std::function<std::int64_t()>& wallClockMs, const std::atomic<int>* logReopens) {
    const CliOptions& check = options.check;
    // Checked before the store is opened, so bad usage touches no file.
    if (check.url.empty() || check.feature.empty()) {
        err << "proxy-verifier-cli: keep needs a page (--url) and a feature (--feature)\n";
        return kExitUsage;
    }
    const std::unique_ptr<pool::PoolStore> store = pool::OpenPoolStore(
        path, pool::StoreAccess::kKeep,
        pool::StoreOpenOptions{.shard = options.shard, .schedule = options.schedule});
    std::shared_ptr<const engine::RunJudge> probed;
    // Fills `probed` with the probe made for judging the minimum anonymity; that probe is handed
    // to the first cycle.
    if (!MinimumAnonymityCanBeJudged(check, err, probed)) {
        return kExitFile;
    }
    // These metrics are read by the servers. servers is declared after them, so it is destroyed
    // first.
    keep::KeeperMetrics keeperMetrics;
    keep::SourceMetrics sourceMetrics;
    PoolServers servers;
    // Servers start only when some are named, and a failure to start ends the command before any
    // check.
    if (serve.Any() && !servers.Start(path, serve, options.schedule, wallClockMs, check.quiet, err,
                                      ServedFigures{.keeper = &keeperMetrics,
                                                    .sources = &sourceMetrics,
                                                    .logReopens = logReopens})) {
        return kExitFile;
    }
    EngineCycleChecks checks(check, err, std::move(probed));
    keep::SystemKeepClock clock(wallClockMs);
    TerminalKeepSink sink(*store, servers, check.quiet, out, err);
    keep::Keeper keeper(*store, checks, clock, sink,
                        keep::KeeperSettings{.schedule = options.schedule,
                                             .bareLineProtocol = check.bareLineProtocol,
                                             .storeBuffer = options.storeBuffer,
                                             .metrics = &keeperMetrics});
    // The sources are fetched on a thread and a store connection of their own, by one keeper
    // of a shared pool.
    std::atomic<bool> keeperDone = false;
    // Helper threads stop when the keeper has returned or an interrupt came. keeperDone covers a
    // keeper that ends on its own, as when its store is replaced.
    const auto feederStop = [&] { return keeperDone.load() || interrupts.load() > 0; };
    // The jthreads are declared after their stores and clocks, so they are destroyed, and joined,
    // first.
    std::unique_ptr<pool::PoolStore> feederStore;
    keep::SystemKeepClock feederClock(wallClockMs);
    std::jthread feeder;
    // Only shard 0 fetches sources and runs profile checks, so several shards keeping one pool do
    // not do that work twice.
    if (options.shard.index == 0) {
        feederStore = pool::OpenPoolStore(path, pool::StoreAccess::kChange);
        // Below the checks' workers: a fetch takes the processors only when the checks leave
        // them, and a large list never slows the keeper's cycle.
        const int feederNice =
            std::min(threading::kLowestNice, threading::CurrentThreadNice() +
                                                 engine::Application::kWorkerPrioritySteps + 5);
        // The verify timeout replaces the fetch default only when it is above zero; the connect
        // timeout is passed as set.
        keep::SourceFetchLimits limits;
        limits.connectTimeoutMs = check.connectTimeoutMs;
        if (check.verifyTimeoutMs > 0) {
            limits.verifyTimeoutMs = check.verifyTimeoutMs;
        }
        // Captures by reference the store, clock, metrics and stop predicate, all of which outlive
        // the thread. The nice value is applied from inside the thread to its own kernel thread
        // id.
        feeder = std::jthread([&, feederNice, limits] {
            threading::SetThreadNice(::gettid(), feederNice);
            keep::SourceFeeder(*feederStore, limits, feederClock, &sourceMetrics).Run(feederStop);
        });
    }
    // The check profiles likewise: their checks take none of --threads.
    std::unique_ptr<pool::PoolStore> profilesStore;
    keep::SystemKeepClock profilesClock(wallClockMs);
    std::jthread profileChecks;
    if (options.shard.index == 0 && !serve.profiles.empty()) {
        profilesStore = pool::OpenPoolStore(path, pool::StoreAccess::kChange);
        // Falls back to 5000 ms to connect and 15000 ms to verify when the options leave these at
        // zero or below.
        const keep::ProfileCheckLimits limits{
            .connectTimeoutMs = check.connectTimeoutMs > 0 ? check.connectTimeoutMs : 5000,
            .verifyTimeoutMs = check.verifyTimeoutMs > 0 ? check.verifyTimeoutMs : 15000,
            .checkProxyCertificate = check.checkProxyCertificate};
        // Each profile check is handed the same stop predicate as the checker.
        profileChecks = std::jthread([&, limits] {
            keep::ProfileChecker(*profilesStore, serve.profiles, options.schedule,
                                 kProfileChecksAtOnce, profilesClock,
                                 [&feederStop, limits](const pool::ProfileDue& proxy,
                                                       const pool::CheckProfile& profile) {
                                     return keep::CheckForProfile(proxy, profile, limits,
                                                                  feederStop);
                                 })
                .Run(feederStop);
        });
    }
    // Blocks until an interrupt comes or the keeper ends on its own.
    const keep::KeepEnd end = keeper.Run([&interrupts] { return interrupts.load() > 0; });
    // Set before the joins, so the helper threads see the stop even when no interrupt came.
    keeperDone = true;
    if (feeder.joinable()) {
        feeder.join();
    }
    if (profileChecks.joinable()) {
        profileChecks.join();
    }
    // Only an interrupted stop counts as success; any other end of the keeper gives kExitFile.
    return end == keep::KeepEnd::kStopped ? kExitDone : kExitFile;
}

} // namespace pv::cli
