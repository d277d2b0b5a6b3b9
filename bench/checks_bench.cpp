// The engine at speed, headless, against fixture proxies on loopback. Each engine scenario
// runs in a child process of its own, so that its processor time and memory are its alone.
// Prints one key=value line per figure.
#include "engine_runs.h"
#include "proxy_file.h"
#include "support/fixture_proxies.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace pv;
using namespace pv::bench;

double TimeCommand(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ApacheBench's requests per second through one fixture proxy.
double AbRequestsPerSecond(int port, int requests) {
    const std::string command = "ab -q -n " + std::to_string(requests) +
                                " -c 500 -X 127.0.0.1:" + std::to_string(port) + " " + kUrl +
                                " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    double perSecond = 0;
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        std::sscanf(line, "Requests per second: %lf", &perSecond);
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return perSecond;
}

void Check(const Figures& figures, int rows, bool allValid) {
    if (figures.done != rows || (allValid && figures.valid != rows)) {
        std::fprintf(stderr, "run ended with %d of %d done, %d valid\n", figures.done, rows,
                     figures.valid);
        std::exit(1);
    }
}

// 2,000 silent proxies on 1,000 workers with a 2 s page time-out: two waves of time-outs,
// 4 s at best. The run ends about as long after 4 s as its first wave took to open every
// connection; the second wave's processor time shows what the same checks cost on workers
// that already exist.
void PrintDeadEfficiency(const FixtureProxies& silent) {
    const Figures dead = RunInChild({.rows = 2000,
                                     .ports = &silent.Ports(),
                                     .threads = 1000,
                                     .connectTimeoutMs = 5000,
                                     .verifyTimeoutMs = 2000,
                                     .timeWaves = true});
    Check(dead, 2000, false);
    std::printf("dead_efficiency=%.3f\n", 4.0 / dead.seconds);
    std::printf("dead_cpu_ms=%.0f\n", dead.cpuMs);
    if (dead.waves.firstMs <= 0 || dead.waves.secondMs <= 0) {
        std::fprintf(stderr, "the silent run's waves were not seen: fewer connections opened "
                             "than it has workers\n");
        return;
    }
    std::printf("dead_first_wave_ms=%.0f\n", dead.waves.firstMs);
    std::printf("dead_first_wave_cpu_ms=%.0f\n", dead.waves.firstCpuMs);
    std::printf("dead_second_wave_ms=%.0f\n", dead.waves.secondMs);
    std::printf("dead_second_wave_cpu_ms=%.0f\n", dead.waves.secondCpuMs);
}

} // namespace

// The same work on event loops instead of a worker each: its speed against ApacheBench's
// through the same proxy, its processor time, and SOCKS5 against HTTP on it.
void PrintEventFigures(const FixtureProxies& instant, const FixtureProxies& socks5, int rows,
                       double limit) {
    Scenario onLoops{rows, &instant.Ports(), 500};
    onLoops.engine = engine::CheckEngine::kEvents;
    WaitForQuietNetwork();
    const Figures events = RunInChild(onLoops);
    Check(events, rows, true);
    std::printf("event_checks_per_s=%.0f\n", rows / events.seconds);
    std::printf("event_cpu_ms_per_1000=%.0f\n", events.cpuMs / rows * 1000);
    std::printf("event_peak_rss_mib=%.1f\n", events.peakRssKib / 1024);
    if (limit > 0) {
        std::printf("event_limit_ratio=%.2f\n", rows / events.seconds / limit);
    }
    Scenario socksOnLoops = onLoops;
    socksOnLoops.ports = &socks5.Ports();
    socksOnLoops.protocol = proxylist::ProxyProtocol::kSocks5h;
    WaitForQuietNetwork();
    const Figures socks = RunInChild(socksOnLoops);
    Check(socks, rows, true);
    std::printf("event_socks5_checks_per_s=%.0f\n", rows / socks.seconds);
    std::printf("event_socks5_cpu_ms_per_1000=%.0f\n", socks.cpuMs / rows * 1000);
    std::printf("event_socks5_ratio=%.2f\n", events.seconds / socks.seconds);
}

// 9,999 checks at once on event loops against silent proxies, under an open-file limit of
// 20,000: how long until every one has its connection open.
void PrintEventAtOnce(const FixtureProxies& silent) {
    constexpr int kAtOnce = 9999;
    Scenario atOnce{kAtOnce, &silent.Ports(), kAtOnce};
    atOnce.verifyTimeoutMs = 2000;
    atOnce.timeWaves = true;
    atOnce.engine = engine::CheckEngine::kEvents;
    atOnce.openFileLimit = 20000;
    WaitForQuietNetwork();
    const Figures figures = RunInChild(atOnce);
    Check(figures, kAtOnce, false);
    // No first wave: fewer connections were ever open at once than the run has checks.
    std::printf("event_checks_at_once=%d\n", figures.waves.firstMs > 0 ? kAtOnce : 0);
    std::printf("event_checks_at_once_ms=%.0f\n", figures.waves.firstMs);
    std::printf("event_checks_at_once_cpu_ms=%.0f\n", figures.waves.firstCpuMs);
    std::printf("event_kib_per_check_at_once=%.1f\n",
                (figures.peakRssKib - figures.rssBeforeKib) / kAtOnce);
}

// With the argument "engine", only the first scenario runs: for profiling the engine alone;
// with "dead", only the run against silent proxies: for profiling the start of a run; with
// "event", only the figures of the event loops (and ApacheBench's for their ratio); with
// "at-once", only the 9,999 checks at once on event loops.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    // The fixtures fork before any thread exists.
    const bench::FixtureProxies instant(16, {bench::FixtureBehaviour::Kind::kInstant, 0});
    const bench::FixtureProxies delayed(16, {bench::FixtureBehaviour::Kind::kDelayed, 1000});
    const bench::FixtureProxies silent(16, {bench::FixtureBehaviour::Kind::kSilent, 0});
    const bench::FixtureProxies socks5(16, {bench::FixtureBehaviour::Kind::kSocks5, 0});

    if (only == "dead") {
        WaitForQuietNetwork();
        PrintDeadEfficiency(silent);
        return 0;
    }

    if (only == "at-once") {
        PrintEventAtOnce(silent);
        return 0;
    }
    constexpr int kRows = 20000;
    if (only == "event") {
        WaitForQuietNetwork();
        PrintEventFigures(instant, socks5, kRows, AbRequestsPerSecond(instant.Ports()[0], kRows));
        PrintEventAtOnce(silent);
        return 0;
    }
    WaitForQuietNetwork();
    const Figures fast = RunInChild({kRows, &instant.Ports(), 500});
    Check(fast, kRows, true);
    const double checksPerSecond = kRows / fast.seconds;
    std::printf("checks_per_s=%.0f\n", checksPerSecond);
    std::printf("cpu_ms_per_1000=%.0f\n", fast.cpuMs / kRows * 1000);
    std::printf("peak_rss_mib=%.1f\n", fast.peakRssKib / 1024);
    if (only == "engine") {
        return 0;
    }

    // The same work through SOCKS5 proxies: the handshake's two extra round trips.
    WaitForQuietNetwork();
    Scenario throughSocks5{kRows, &socks5.Ports(), 500};
    // socks5h: the fixture answers for every host, and the page's name resolves nowhere.
    throughSocks5.protocol = proxylist::ProxyProtocol::kSocks5h;
    const Figures socks = RunInChild(throughSocks5);
    Check(socks, kRows, true);
    std::printf("socks5_checks_per_s=%.0f\n", kRows / socks.seconds);
    std::printf("socks5_ratio=%.2f\n", fast.seconds / socks.seconds);

    // The command-line front end on the same work, as a script would run it.
    {
        const std::string path = WriteLoopbackProxyFile(instant.Ports(), kRows);
        if (path.empty()) {
            std::perror("cli proxy list");
            return 1;
        }
        WaitForQuietNetwork();
        const double cliSeconds = TimeCommand(std::string(PV_CLI_PATH) + " --quiet --url " + kUrl +
                                              " --threads 500 " + path + " > /dev/null 2>&1");
        ::unlink(path.c_str());
        std::printf("cli_checks_per_s=%.0f\n", kRows / cliSeconds);
    }

    // The way without this tool: curl and grep per proxy, 500 at a time.
    constexpr int kBaselineRows = 2000;
    const std::string listPath = WriteLoopbackProxyFile(instant.Ports(), kBaselineRows);
    if (listPath.empty()) {
        std::perror("proxy list");
        return 1;
    }
    const std::string feature = "\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\x80\xE4\xB8\x8B";
    WaitForQuietNetwork();
    // The list's lines end in CR LF, which xargs would keep in each address.
    const double baselineSeconds = TimeCommand(
        "tr -d '\\r' < " + listPath + " | xargs -P 500 -I{} sh -c 'curl --proxy {} -s -m 15 " +
        kUrl + " | grep -q " + feature + "'");
    ::unlink(listPath.c_str());
    const double baseline = kBaselineRows / baselineSeconds;
    std::printf("baseline_checks_per_s=%.0f\n", baseline);
    std::printf("speedup_vs_baseline=%.1f\n", checksPerSecond / baseline);

    WaitForQuietNetwork();
    const double limit = AbRequestsPerSecond(instant.Ports()[0], kRows);
    std::printf("limit_checks_per_s=%.0f\n", limit);
    std::printf("limit_ratio=%.2f\n", limit > 0 ? checksPerSecond / limit : 0);
    PrintEventFigures(instant, socks5, kRows, limit);

    WaitForQuietNetwork();
    const Figures slow = RunInChild({5000, &delayed.Ports(), 500});
    Check(slow, 5000, true);
    std::printf("latency_efficiency=%.3f\n", 10.0 / slow.seconds);

    PrintDeadEfficiency(silent);
    PrintEventAtOnce(silent);

    const Figures wide = RunInChild({2000, &delayed.Ports(), 2000});
    Check(wide, 2000, true);
    std::printf("rss_kib_per_check_2000=%.1f\n", (wide.peakRssKib - wide.rssBeforeKib) / 2000);
    return 0;
}
