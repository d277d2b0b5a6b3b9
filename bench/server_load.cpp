/*
 * Runs and measures outside processes for the benchmarks: ApacheBench is started through a shell
 * pipe and its summary lines are scraped into a requests-per-second figure, and a server command
 * line is spawned and waited on until its port accepts connections. The pid returned by the start
 * is what the stop and the memory reading take, so a run starts a server, loads it, reads its
 * memory and stops it. A failed ab run or a server that never listens exits the whole benchmark.
 */
#include "server_load.h"

#include "support/loopback_http_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn hands this environment on, so the child sees the benchmark's own variables.
extern char** environ;

namespace pv::bench {

double AbRequestsPerSecond(const std::string& url, int requests, int clients,
                           const std::string& proxy, bool lengthsVary, bool keepAlive) {
    // The URL is single-quoted so that characters such as ? and & reach ab literally, and 2>&1
    // sends ab's errors through the same pipe.
    const std::string command = "ab -q " + std::string(keepAlive ? "-k " : "") + "-n " +
                                std::to_string(requests) + " -c " + std::to_string(clients) +
                                (proxy.empty() ? std::string() : " -X " + proxy) + " '" + url +
                                "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    double perSecond = 0;
    long failed = 0;
    long connect = 0;
    long receive = 0;
    long length = 0;
    long exceptions = 0;
    long non2xx = 0;
    char line[512];
    // Every line is tried against each pattern; a pattern that does not match leaves its variable
    // alone, so each ends with the value from the one line carrying it, or 0.
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        std::sscanf(line, "Requests per second: %lf", &perSecond);
        std::sscanf(line, "Failed requests: %ld", &failed);
        // The leading space skips the indentation of ab's breakdown line under "Failed requests".
        std::sscanf(line, " (Connect: %ld, Receive: %ld, Length: %ld, Exceptions: %ld)", &connect,
                    &receive, &length, &exceptions);
        std::sscanf(line, "Non-2xx responses: %ld", &non2xx);
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    // ab counts an answer whose length differs from the first as a Length failure; with Failed 40
    // and Length 40 the run passes.
    if (lengthsVary) {
        failed -= length;
    }
    // perSecond stays 0 when ab could not run or printed no summary, so that case exits too.
    if (failed != 0 || non2xx != 0 || perSecond <= 0) {
        std::fprintf(stderr, "ab against %s (proxy %s): %ld failed, %ld not 2xx\n", url.c_str(),
                     proxy.c_str(), failed, non2xx);
        std::exit(1);
    }
    return perSecond;
}

pid_t StartCliServer(const std::string& program, const std::vector<std::string>& arguments,
                     int port) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into words, which must outlive posix_spawn.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so program must be a path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !testing_support::WaitForListener(port)) {
        std::fprintf(stderr, "%s %s did not start\n", program.c_str(), arguments[0].c_str());
        std::exit(1);
    }
    return pid;
}

void StopProcess(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

long ResidentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A prefix test: "VmRSS:    12345 kB" gives 12345, as stol skips the spaces and stops at "
        // kB". A process gone or a missing line gives 0.
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

} // namespace pv::bench
