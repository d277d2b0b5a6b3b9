#include "engine_runs.h"

#include "engine/application.h"
#include "engine/run_commands.h"
#include "proxylist/proxy_table.h"
#include "shell/headless/headless_toolkit.h"
#include "support/process_status.h"
#include "toolkit/control_names.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pv::bench {

using Clock = std::chrono::steady_clock;

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Figures RunEngine(const Scenario& scenario) {
    shell::HeadlessToolkit toolkit;
    toolkit.SetMessageResponder([](const auto&) { return toolkit::kOkPressed; });
    Figures figures;
    {
        engine::Application app(toolkit);
        for (int i = 0; i < scenario.rows; ++i) {
            const int port =
                (*scenario.ports)[static_cast<std::size_t>(i) % scenario.ports->size()];
            const std::string portText = std::to_string(port);
            toolkit.ProxyList().AppendProxyRow(
                proxylist::ProxyAddress{"127.0.0.1", portText, scenario.protocol, std::nullopt});
        }
        toolkit.TypeText(toolkit::kUrlEdit, kUrl);
        toolkit.TypeText(toolkit::kThreadsEdit, std::to_string(scenario.threads));
        toolkit.TypeText(toolkit::kConnectTimeoutEdit, std::to_string(scenario.connectTimeoutMs));
        toolkit.TypeText(toolkit::kVerifyTimeoutEdit, std::to_string(scenario.verifyTimeoutMs));
        figures.rssBeforeKib = static_cast<double>(testing_support::StatusKib("VmRSS:"));
        const double cpuBefore = CpuMs();
        const auto start = Clock::now();
        toolkit.RunOnUiThread([&] { engine::StartOrStopRun(app); });
        app.RunRunner().Wait();
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.cpuMs = CpuMs() - cpuBefore;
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
    if (child == 0) {
        ::close(channel[0]);
        const Figures figures = RunEngine(scenario);
        const std::string line =
            std::to_string(figures.seconds) + ' ' + std::to_string(figures.cpuMs) + ' ' +
            std::to_string(figures.rssBeforeKib) + ' ' + std::to_string(figures.peakRssKib) + ' ' +
            std::to_string(figures.done) + ' ' + std::to_string(figures.valid) + '\n';
        if (::write(channel[1], line.data(), line.size()) < 0) {
            std::_Exit(1);
        }
        std::_Exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    Figures figures;
    if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %d %d", &figures.seconds, &figures.cpuMs,
                    &figures.rssBeforeKib, &figures.peakRssKib, &figures.done,
                    &figures.valid) != 6) {
        std::fprintf(stderr, "a scenario failed\n");
        std::exit(1);
    }
    return figures;
}

void WaitForQuietNetwork() {
    for (int second = 0; second < 75; ++second) {
        std::ifstream sockstat("/proc/net/sockstat");
        std::string word;
        long lingering = 0;
        while (sockstat >> word) {
            if (word == "tw") {
                sockstat >> lingering;
                break;
            }
        }
        if (lingering < 1000) {
            return;
        }
        ::sleep(1);
    }
}

} // namespace pv::bench
