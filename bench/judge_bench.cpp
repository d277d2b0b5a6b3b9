// The judge page under load: ApacheBench with 500 concurrent clients, each request over a new
// connection, against the CLI's judge, and the same against a fixture page that answers at
// once without reading anything, as the limit of what a loopback server can be asked.
// Prints one key=value line per figure.
#include "engine_runs.h"
#include "support/fixture_proxies.h"
#include "support/loopback_http_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kRequests = 20000;
constexpr int kClients = 500;

double AbRequestsPerSecond(const std::string& url) {
    const std::string command = "ab -q -n " + std::to_string(kRequests) + " -c " +
                                std::to_string(kClients) + " '" + url + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    double perSecond = 0;
    long failed = 0;
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        std::sscanf(line, "Requests per second: %lf", &perSecond);
        std::sscanf(line, "Failed requests: %ld", &failed);
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    if (failed != 0 || perSecond <= 0) {
        std::fprintf(stderr, "ab against %s: %ld failed requests\n", url.c_str(), failed);
        std::exit(1);
    }
    return perSecond;
}

// The CLI serving the judge on `port`, its log going to /dev/null unless quiet.
pid_t StartJudge(int port, bool quiet) {
    std::string listen = "127.0.0.1:" + std::to_string(port);
    std::string program = PV_CLI_PATH;
    std::string serve = "--serve-judge";
    std::string quietOption = "--quiet";
    std::vector<char*> argv = {program.data(), serve.data(), listen.data()};
    if (quiet) {
        argv.push_back(quietOption.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !pv::testing_support::WaitForListener(port)) {
        std::fprintf(stderr, "the judge did not start\n");
        std::exit(1);
    }
    return pid;
}

void StopJudge(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

double JudgeRequestsPerSecond(bool quiet) {
    const int port = pv::testing_support::FreeLoopbackPort();
    const pid_t judge = StartJudge(port, quiet);
    pv::bench::WaitForQuietNetwork();
    const double perSecond =
        AbRequestsPerSecond("http://127.0.0.1:" + std::to_string(port) + "/?pvtoken=0123abcd");
    StopJudge(judge);
    return perSecond;
}

} // namespace

int main() {
    // The fixture forks before any thread exists.
    const pv::bench::FixtureProxies instant(1, {pv::bench::FixtureBehaviour::Kind::kInstant, 0});
    const double judge = JudgeRequestsPerSecond(true);
    const double logged = JudgeRequestsPerSecond(false);
    pv::bench::WaitForQuietNetwork();
    const double limit =
        AbRequestsPerSecond("http://127.0.0.1:" + std::to_string(instant.Ports()[0]) + "/");
    std::printf("judge_requests_per_s=%.0f\n", judge);
    std::printf("judge_logged_requests_per_s=%.0f\n", logged);
    std::printf("limit_requests_per_s=%.0f\n", limit);
    std::printf("judge_limit_ratio=%.2f\n", judge / limit);
    return 0;
}
