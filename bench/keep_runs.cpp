#include "keep_runs.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pv::bench {

// The processor time of this process's children that have ended, in seconds.
double ChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A loopback port nothing listens on: connections to it are refused.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// `count` proxies going round `ports`, each with a login of its own, so that every line is
// another proxy of the pool (the fixtures take any login).
void AppendProxies(std::ofstream& list, const std::vector<int>& ports, int count,
                   const std::string& name) {
    for (int i = 0; i < count; ++i) {
        list << name << i << ":pw@127.0.0.1:" << ports[static_cast<std::size_t>(i) % ports.size()]
             << '\n';
    }
}

int Run(const std::string& command) {
    return std::system(command.c_str());
}

// Starts keep and waits for its first cycle's line; the seconds from the start until then.
double TimeFirstCycle(const std::string& cli, const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe(out) != 0) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = {cli};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& argument : argv) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        return 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[512];
    double seconds = 0;
    while (std::fgets(line, sizeof line, lines) != nullptr) {
        if (std::string(line).find(" cycle 1:") != std::string::npos) {
            seconds = Seconds(start);
            std::fprintf(stderr, "%s", line);
            break;
        }
    }
    ::kill(pid, SIGTERM);
    std::fclose(lines);
    ::waitpid(pid, nullptr, 0);
    return seconds;
}

} // namespace pv::bench
