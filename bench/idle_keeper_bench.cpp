// What a keeper with nothing due costs its store: a pool on Redis of 100 proxies that are all
// live and due in an hour, kept by one keeper; Redis's own count of the commands it ran
// (INFO commandstats) over ninety seconds, three of its longest sleeps, once the first cycle has
// ended. PV_CLI names another build of the command line to measure, for a comparison. Prints
// key=value lines.
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/redis_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace pv;
using Clock = std::chrono::steady_clock;

constexpr int kProxies = 100;
constexpr auto kMeasured = std::chrono::seconds(90);

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            out.append(chunk, got);
        }
        ::pclose(pipe);
    }
    return out;
}

// Every command Redis has run since its start, by its own count.
long long CommandsRun(int port) {
    const std::string stats = Output("redis-cli -p " + std::to_string(port) + " info commandstats");
    long long calls = 0;
    for (std::size_t at = stats.find("calls="); at != std::string::npos;
         at = stats.find("calls=", at + 1)) {
        calls += std::atoll(stats.c_str() + at + 6);
    }
    return calls;
}

} // namespace

int main() {
    const char* chosen = std::getenv("PV_CLI");
    const std::string cli = chosen != nullptr ? chosen : PV_CLI_PATH;
    testing_support::RedisServer redis({}, testing_support::RedisServer::Sync::kNever);
    if (!redis.Started()) {
        std::fprintf(stderr, "redis-server did not start\n");
        return 1;
    }
    testing_support::LoopbackHttpServer proxy([](const testing_support::RecordedRequest&) {
        return testing_support::Reply::Page(testing_support::kFeaturePageUtf8);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
    const std::string list = std::filesystem::temp_directory_path() /
                             ("idle-keeper-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream lines(list);
        for (int i = 0; i < kProxies; ++i) {
            lines << "user" << i << ":pw@127.0.0.1:" << proxy.Port() << '\n';
        }
    }
    if (std::system(
            (cli + " pool add --store " + redis.Url() + " " + list + " > /dev/null").c_str()) !=
        0) {
        std::fprintf(stderr, "pool add failed\n");
        return 1;
    }
    std::filesystem::remove(list);
    std::vector<std::string> argv = {cli, "keep",    "--store",    redis.Url(), "--url",
                                     url, "--quiet", "--interval", "1h"};
    std::vector<char*> args;
    for (std::string& argument : argv) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    pid_t keeper = -1;
    if (posix_spawn(&keeper, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "keep did not start\n");
        return 1;
    }
    // The first cycle has ended once every proxy has been checked.
    const Clock::time_point started = Clock::now();
    while (Output("redis-cli -p " + std::to_string(redis.Port()) + " scard pv:state:1") !=
           std::to_string(kProxies) + "\n") {
        if (Clock::now() - started > std::chrono::seconds(30)) {
            std::fprintf(stderr, "the first cycle did not end\n");
            ::kill(keeper, SIGTERM);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long before = CommandsRun(redis.Port());
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(kMeasured);
    // The INFO calls of this measure count too: two, and one scard a poll above, before.
    const long long after = CommandsRun(redis.Port()) - 1;
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    ::kill(keeper, SIGTERM);
    ::waitpid(keeper, nullptr, 0);
    std::printf("idle_keeper_redis_commands_per_s=%.1f\n",
                static_cast<double>(after - before) / seconds);
    return 0;
}
