#pragma once

#include "engine/run_state.h"
#include "geoip/country_database.h"
#include "threading/lock.h"
#include "threading/task_pool.h"
#include "threading/thread_runner.h"
#include "toolkit/toolkit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pv::engine {

// Milliseconds since some fixed moment; the checks measure their delay with it.
using MillisecondClock = std::function<std::int64_t()>;
std::int64_t SteadyClockMs();

// The objects one verification session shares: the window's toolkit, the task pool, the two
// thread runners, the lock and the run state. Made in the order pool, test runner, run
// runner, lock; destroyed, once the run thread and the test thread have ended, in the order
// pool, run state texts, test runner, run runner, lock. Waits of the pool and the runners
// serve the toolkit's messages.
//
// Making it also raises the process's open-file limit to its hard limit: every running check
// holds descriptors, and the thread count allows thousands of checks at once. It lets every
// thread allocate from a heap of its own, so that no thread waits for another's heap lock,
// and the pool's workers run ten nice values below the thread that starts a run, so that
// the UI thread is served first whenever it is ready (see threading/thread_heaps.h and
// TaskPool::LowerWorkerPriority).
class Application {
public:
    // How far the workers run below the thread that starts a run. Hundreds of them may be
    // ready to run at once; at the same priority the window's thread would get its turn only
    // after most of them, for tens of milliseconds at a time, and a refresh takes several turns.
    static constexpr int kWorkerPrioritySteps = 10;

    explicit Application(toolkit::Toolkit& toolkit, MillisecondClock clock = &SteadyClockMs);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    toolkit::Toolkit& Toolkit() { return toolkit_; }
    // The threads that run a run's checks (not a pool of proxies).
    threading::TaskPool& CheckWorkers() { return *pool_; }
    threading::ThreadRunner& TestRunner() { return *testRunner_; }
    threading::ThreadRunner& RunRunner() { return *runRunner_; }
    // The thread that fetches a list the window's user imports from a URL.
    threading::ThreadRunner& UrlImportRunner() { return *urlImportRunner_; }
    threading::Lock& GlobalLock() { return *lock_; }
    RunState& State() { return *state_; }
    std::int64_t NowMs() const { return clock_(); }

    // What the window's user chose to check lines without a scheme as (kNotGiven: each
    // protocol in turn); kept until the program ends. UI thread.
    proxylist::ProxyProtocol BareLineChoice() const { return bareLineChoice_; }
    void SetBareLineChoice(proxylist::ProxyProtocol choice) { bareLineChoice_ = choice; }
    // How many times the window's user chose to try a check that timed out or lost its
    // connection again; kept until the program ends. UI thread.
    int RetriesChoice() const { return retriesChoice_; }
    void SetRetriesChoice(int retries) { retriesChoice_ = retries; }

    // Whether the window's user chose imports that skip proxies the list has already; kept
    // until the program ends. UI thread.
    bool SkipDuplicatesChoice() const { return skipDuplicatesChoice_; }
    void SetSkipDuplicatesChoice(bool skip) { skipDuplicatesChoice_ = skip; }

    // The URL the window's user last imported a list from, offered the next time. UI thread.
    const std::string& LastImportUrl() const { return lastImportUrl_; }
    void SetLastImportUrl(std::string url) { lastImportUrl_ = std::move(url); }

    // The database the checks take countries from; none: no countries. Set it only while no
    // run is under way.
    const geoip::CountryDatabase* Countries() const { return countries_.get(); }
    void SetCountries(std::shared_ptr<const geoip::CountryDatabase> countries) {
        countries_ = std::move(countries);
    }

private:
    toolkit::Toolkit& toolkit_;
    MillisecondClock clock_;
    std::unique_ptr<threading::TaskPool> pool_;
    std::unique_ptr<threading::ThreadRunner> testRunner_;
    std::unique_ptr<threading::ThreadRunner> runRunner_;
    std::unique_ptr<threading::ThreadRunner> urlImportRunner_;
    std::unique_ptr<threading::Lock> lock_;
    std::unique_ptr<RunState> state_;
    proxylist::ProxyProtocol bareLineChoice_ = proxylist::ProxyProtocol::kHttp;
    int retriesChoice_ = 0;
    bool skipDuplicatesChoice_ = false;
    std::string lastImportUrl_;
    std::shared_ptr<const geoip::CountryDatabase> countries_;
};

} // namespace pv::engine
