#pragma once

#include <chrono>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pv::cli {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds afterSignal{0};
};

// Starts the built program with `arguments`, its standard streams as `actions` set them,
// through `launcher` when one is given (a command that runs the rest of its line); -1 when it
// cannot start.
pid_t SpawnCli(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t& actions,
               const std::vector<std::string>& launcher = {});

// Runs the program with `arguments` to its end and collects what it wrote; `whileRunning` is
// called once it has started, with its process id.
Outcome RunCli(const std::vector<std::string>& arguments,
               const std::function<void(pid_t)>& whileRunning = {},
               const std::vector<std::string>& launcher = {});

// The engines a check test runs on (--engine), and a run's arguments asking for one.
inline constexpr const char* kEngineNames[] = {"threads", "event"};
inline std::vector<std::string> OnEngine(std::vector<std::string> arguments, const char* engine) {
    arguments.insert(arguments.end(), {"--engine", engine});
    return arguments;
}

} // namespace pv::cli
