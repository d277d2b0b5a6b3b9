/*
 * Runs the judge page's server until interrupted. Listen must succeed before anything is served;
 * the bound port is then told on `err`; Serve runs on a thread of its own while this thread polls
 * `interrupts` every 50 ms.
 */
#include "cli/judge_serving.h"

#include "cli/cli_run.h"
#include "judge/judge_server.h"

#include <chrono>
#include <thread>

namespace pv::cli {

int ServeJudge(const server::ListenAddress& listen, bool quiet, std::ostream& err,
               const std::atomic<int>& interrupts) {
    judge::JudgeServerOptions options;
    options.listen = listen;
    judge::JudgeServer page(options, quiet ? nullptr : &err);
    std::string error;
    if (!page.Server().Listen(error)) {
        err << "proxy-verifier-cli: " << error << '\n';
        return kExitNotStarted;
    }
    err << "proxy-verifier-cli: serving the judge page on " << server::ListenHostText(listen) << ':'
        << page.Server().Port() << '\n'
        << std::flush;
    std::thread serving([&page] { page.Server().Serve(); });
    while (interrupts.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stop comes before join, since the serving thread ends only once Serve returns.
    page.Server().Stop();
    serving.join();
    // Being told to stop is how a server ends: a success, as service managers expect.
    return kExitDone;
}

} // namespace pv::cli
