/*
 * Runs one engine scenario headless and measures it. RunEngine fills a headless toolkit's proxy
 * list and fields, starts the run on the UI thread, waits for it to end, and reads wall time,
 * processor time, resident memory and the done and valid counts. RunInChild forks first, so that
 * the child's processor time and VmHWM peak belong to that scenario alone, and the child sends its
 * ten figures back over a pipe as one line for the parent to parse. WaveWatch samples machine-wide
 * socket counts on a thread of its own, and WaitForQuietNetwork polls the same counts between
 * phases.
 */
#include "engine_runs.h"

#include "engine/application.h"
#include "engine/run_commands.h"
#include "engine/run_settings.h"
#include "proxylist/proxy_table.h"
#include "shell/headless/headless_toolkit.h"
#include "support/process_status.h"
#include "toolkit/control_names.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pv::bench {

using Clock = std::chrono::steady_clock;

// Both times are running totals, so every caller subtracts an earlier reading.
double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Skips words up to "TCP:", then reads name and value pairs; at the next line's "UDP:" the value
// fails to parse and reading stops, so only TCP figures match. Returns 0 when the file or the
// field is missing.
long TcpSockstat(std::string_view field) {
    std::ifstream sockstat("/proc/net/sockstat");
    std::string word;
    while (sockstat >> word && word != "TCP:") {
    }
    std::string name;
    long value = 0;
    while (sockstat >> name >> value) {
        if (name == field) {
            return value;
        }
    }
    return 0;
}

namespace {

// Watches a run against silent proxies from a thread of its own, sampling every 2 ms, until
// both waves are over or the run has ended.
class WaveWatch {
public:
    WaveWatch(engine::Application& app, int checksAWave)
        : app_(app)
        , checksAWave_(checksAWave) {}
    // Ending twice does no harm: the second time the thread is no longer joinable.
    ~WaveWatch() { End(); }
    WaveWatch(const WaveWatch&) = delete;
    WaveWatch& operator=(const WaveWatch&) = delete;

    // A watch never started reads nothing and measures nothing.
    void Start(Clock::time_point start, double cpuAtStart) {
        // Taken before the run starts, so that only the run's own sockets are counted.
        socketsBefore_ = TcpSockstat("inuse");
        thread_ = std::thread([this, start, cpuAtStart] { Watch(start, cpuAtStart); });
    }
    WaveFigures End() {
        ended_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        return figures_;
    }

private:
    // Waits until `reached` holds; false when the run ended first.
    template <typename Condition>
    bool WaitFor(Condition reached) const {
        while (!reached()) {
            if (ended_.load()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void Watch(Clock::time_point start, double cpuAtStart) {
        const auto msSince = [](Clock::time_point from) {
            return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
        };
        const auto done = [this] { return app_.State().doneCount.load(); };
        // Both ends of a loopback connection count in "inuse", hence the halving: 1,000 workers
        // need 2,000 more sockets than before.
        if (!WaitFor([&] { return (TcpSockstat("inuse") - socketsBefore_) / 2 >= checksAWave_; })) {
            return;
        }
        figures_.firstMs = msSince(start);
        figures_.firstCpuMs = CpuMs() - cpuAtStart;
        // Against silent proxies the first check ends only at its time-out, which opens the second
        // wave.
        if (!WaitFor([&] { return done() > 0; })) {
            return;
        }
        const Clock::time_point secondStart = Clock::now();
        const double secondCpu = CpuMs();
        if (!WaitFor([&] { return done() >= checksAWave_; })) {
            return;
        }
        figures_.secondMs = msSince(secondStart);
        figures_.secondCpuMs = CpuMs() - secondCpu;
    }

    engine::Application& app_;
    const int checksAWave_;
    long socketsBefore_ = 0;
    // Atomic because End sets it from another thread while Watch reads it.
    std::atomic<bool> ended_{false};
    std::thread thread_;
    WaveFigures figures_;
};

} // namespace

Figures RunEngine(const Scenario& scenario) {
    if (scenario.openFileLimit > 0) {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        // The hard limit is only ever lowered: with a hard limit of 4,096 and 20,000 wanted, both
        // limits become 4,096.
        const auto wanted = static_cast<rlim_t>(scenario.openFileLimit);
        if (files.rlim_max == RLIM_INFINITY || files.rlim_max > wanted) {
            files.rlim_max = wanted;
        }
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    shell::HeadlessToolkit toolkit;
    // Every message is answered OK, so a headless run never waits on a dialog.
    toolkit.SetMessageResponder([](const auto&) { return toolkit::kOkPressed; });
    Figures figures;
    {
        engine::Application app(toolkit);
        for (int i = 0; i < scenario.rows; ++i) {
            // Rows cycle over the ports: 20,000 rows on 16 ports put 1,250 rows on each.
            const int port =
                (*scenario.ports)[static_cast<std::size_t>(i) % scenario.ports->size()];
            const std::string portText = std::to_string(port);
            toolkit.ProxyList().AppendProxyRow(proxylist::ProxyAddress{
                "127.0.0.1", portText, scenario.protocol, std::nullopt, {}, {}});
        }
        toolkit.TypeText(toolkit::kUrlEdit, kUrl);
        toolkit.TypeText(toolkit::kThreadsEdit, std::to_string(scenario.threads));
        toolkit.TypeText(toolkit::kConnectTimeoutEdit, std::to_string(scenario.connectTimeoutMs));
        toolkit.TypeText(toolkit::kVerifyTimeoutEdit, std::to_string(scenario.verifyTimeoutMs));
        // Read after the rows are loaded, so memory per check leaves out the list itself.
        figures.rssBeforeKib = static_cast<double>(testing_support::StatusKib("VmRSS:"));
        // Built even when not started; End then returns all zeros.
        WaveWatch waves(app, scenario.threads);
        const double cpuBefore = CpuMs();
        const auto start = Clock::now();
        if (scenario.timeWaves) {
            waves.Start(start, cpuBefore);
        }
        toolkit.RunOnUiThread([&] {
            // The workers engine starts as the start button does; any other engine takes the
            // fields' settings and swaps in the scenario's engine.
            if (scenario.engine == engine::CheckEngine::kWorkers) {
                engine::StartOrStopRun(app);
                return;
            }
            engine::RunSettings settings =
                engine::ReadRunSettings(toolkit, proxylist::ProxyProtocol::kHttp);
            settings.engine = scenario.engine;
            engine::StartRun(app, settings, engine::RunRows{});
        });
        app.RunRunner().Wait();
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.cpuMs = CpuMs() - cpuBefore;
        // Called after the run ends, so the watch thread stops sampling even if a wave was never
        // seen.
        figures.waves = waves.End();
        figures.peakRssKib = static_cast<double>(testing_support::StatusKib("VmHWM:"));
        figures.done = app.State().doneCount.load();
        figures.valid = app.State().validCount.load();
    }
    return figures;
}

// Runs the scenario in a child process and reads its figures back.
Figures RunInChild(const Scenario& scenario) {
    int channel[2];
    if (::pipe(channel) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t child = ::fork();
    // The child closes the read end and leaves through _Exit, which runs none of the inherited
    // atexit handlers or static destructors.
    if (child == 0) {
        ::close(channel[0]);
        const Figures figures = RunEngine(scenario);
        const std::string line =
            std::to_string(figures.seconds) + ' ' + std::to_string(figures.cpuMs) + ' ' +
            std::to_string(figures.rssBeforeKib) + ' ' + std::to_string(figures.peakRssKib) + ' ' +
            std::to_string(figures.done) + ' ' + std::to_string(figures.valid) + ' ' +
            std::to_string(figures.waves.firstMs) + ' ' + std::to_string(figures.waves.firstCpuMs) +
            ' ' + std::to_string(figures.waves.secondMs) + ' ' +
            std::to_string(figures.waves.secondCpuMs) + '\n';
        if (::write(channel[1], line.data(), line.size()) < 0) {
            std::_Exit(1);
        }
        std::_Exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    // EOF arrives only once the child exits, because the parent has already closed its own write
    // end.
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    Figures figures;
    // A child that died before writing leaves fewer than ten fields, and the benchmark exits.
    if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %d %d %lf %lf %lf %lf", &figures.seconds,
                    &figures.cpuMs, &figures.rssBeforeKib, &figures.peakRssKib, &figures.done,
                    &figures.valid, &figures.waves.firstMs, &figures.waves.firstCpuMs,
                    &figures.waves.secondMs, &figures.waves.secondCpuMs) != 10) {
        std::fprintf(stderr, "a scenario failed\n");
        std::exit(1);
    }
    return figures;
}

void WaitForQuietNetwork() {
    // Polls once a second while 1,000 or more sockets are in TIME_WAIT, for at most 75 seconds.
    for (int second = 0; second < 75 && TcpSockstat("tw") >= 1000; ++second) {
        ::sleep(1);
    }
}

} // namespace pv::bench
