// proxy-verifier-cli: the verification engine for servers and scripts.
#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/judge_serving.h"
#include "cli/pool_commands.h"
#include "cli/pool_options.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Blocks SIGINT, SIGTERM and SIGHUP (and SIGUSR1, given `logReopens`) in every thread made
// from here on, so that they reach only a watcher: the first one counts in `interrupts`,
// which asks the work to stop and keep its results; a second ends the process at once.
// SIGUSR1 counts in `logReopens`.
void WatchInterrupts(std::atomic<int>& interrupts, std::atomic<int>* logReopens = nullptr) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A terminal that goes away (a dropped ssh session) ends the run as Ctrl-C does.
    sigaddset(&signals, SIGHUP);
    // A server's log was moved (logrotate): it is reopened.
    if (logReopens != nullptr) {
        sigaddset(&signals, SIGUSR1);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, &interrupts, logReopens] {
        int received = 0;
        while (sigwait(&signals, &received) == 0) {
            if (received == SIGUSR1) {
                logReopens->fetch_add(1);
                continue;
            }
            if (received == SIGHUP) {
                // The terminal's pipes may be gone with it: a message written to them must
                // not end the process before the results are written.
                std::signal(SIGPIPE, SIG_IGN);
            }
            if (interrupts.fetch_add(1) >= 1) {
                _exit(pv::cli::kExitInterrupted);
            }
        }
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    using namespace pv::cli;
    static std::atomic<int> interrupts{0};
    static std::atomic<int> logReopens{0};
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (IsPoolCommand(arguments)) {
        const ParsedPoolCommand command = ParsePoolCommand(arguments, std::cout, std::cerr);
        if (!command.command) {
            return command.exitCode;
        }
        WatchInterrupts(interrupts, &logReopens);
        return RunPoolCommand(*command.command, std::cout, std::cerr, interrupts, &logReopens);
    }
    const ParsedOptions parsed = ParseCliOptions(arguments);
    if (!parsed.options) {
        std::cerr << "proxy-verifier-cli: " << parsed.error
                  << "\nTry 'proxy-verifier-cli --help'.\n";
        return kExitUsage;
    }
    const CliOptions& options = *parsed.options;
    if (options.help) {
        std::cout << UsageText();
        return kExitDone;
    }
    if (options.version) {
        std::cout << "proxy-verifier-cli " PV_VERSION "\n";
        return kExitDone;
    }

    WatchInterrupts(interrupts);
    if (options.serveJudge) {
        return ServeJudge(*options.serveJudge, options.quiet, std::cerr, interrupts);
    }
    return RunCli(options, std::cout, std::cerr, interrupts);
}
