// A kept pool at scale: 100,000 loopback proxies (live, refusing and silent mixed) checked
// once by a one-shot run and once by keep's first cycle, on the same settings; the store's
// writes alone; a filtered list of 100,000; and the file a day of results leaves behind.
// Prints one key=value line per figure.
#include "engine_runs.h"
#include "pool/kept_result.h"
#include "pool/open_pool_store.h"
#include "pool/sqlite_db.h"
#include "pool/sqlite_pool_store.h"
#include "support/fixture_proxies.h"
#include "support/redis_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace pv;

constexpr int kLive = 84000;
constexpr int kRefusing = 15000;
constexpr int kSilent = 1000;
constexpr int kProxies = kLive + kRefusing + kSilent;
constexpr std::int64_t kMinuteMs = 60 * 1000;

// The processor time of this process's children that have ended, in seconds.
double ChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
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
double TimeFirstCycle(const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe(out) != 0) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = {PV_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& argument : argv) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    const Clock::time_point start = Clock::now();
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

// Writes a success for every proxy of the store, in batches of `batch`; results a second.
double StoreResultsPerSecond(pool::PoolStore& store, std::int64_t now, std::size_t batch) {
    const std::vector<pool::DueProxy> due = store.Due(now, kProxies);
    const pool::ScheduleSettings schedule;
    std::vector<pool::ProxyUpdate> updates;
    updates.reserve(due.size());
    for (const pool::DueProxy& proxy : due) {
        proxylist::ProxyRow row;
        row.outcome = proxylist::RowOutcome::kValid;
        row.delay = std::to_string(100 + proxy.id % 900);
        updates.push_back(
            pool::KeptResultOf(proxy, row, now, proxylist::ProxyProtocol::kHttp, schedule));
    }
    const Clock::time_point start = Clock::now();
    for (std::size_t at = 0; at < updates.size(); at += batch) {
        store.Write(std::span(updates).subspan(at, std::min(batch, updates.size() - at)));
    }
    return static_cast<double>(updates.size()) / Seconds(start);
}

// A day of checks every five minutes for `proxies` live proxies, with the hourly upkeep; the
// file's bytes per proxy afterwards.
double BytesPerLiveProxyDay(const std::string& path, int proxies) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    pool::SqlitePoolStore store(path, pool::SqlitePoolStore::Access::kAdd);
    std::vector<pool::PoolProxy> added;
    for (int i = 0; i < proxies; ++i) {
        added.push_back(*pool::PoolProxyOfLine(
            "u" + std::to_string(i) + ":pw@127.0.0.1:" + std::to_string(1024 + i % 60000)));
    }
    const std::int64_t start = 20000LL * 24 * 60 * kMinuteMs;
    store.Add(added, start);
    const pool::ScheduleSettings schedule;
    for (int cycle = 0; cycle <= 24 * 12; ++cycle) {
        const std::int64_t now = start + cycle * 5 * kMinuteMs;
        if (cycle % 12 == 0) {
            store.Upkeep(now);
        }
        std::vector<pool::ProxyUpdate> updates;
        for (const pool::DueProxy& proxy : store.Due(now, proxies)) {
            proxylist::ProxyRow row;
            const bool good = (proxy.id + cycle) % 10 != 0;
            row.outcome = good ? proxylist::RowOutcome::kValid : proxylist::RowOutcome::kTimeout;
            row.delay = good ? std::to_string(50 + (proxy.id * 7 + cycle) % 2000) : "*/*";
            row.failure = {good ? http::FailReason::kNone : http::FailReason::kNoAnswer, 0};
            updates.push_back(
                pool::KeptResultOf(proxy, row, now, proxylist::ProxyProtocol::kHttp, schedule));
        }
        store.Write(updates);
    }
    {
        pool::SqliteDatabase db(path, false, false, 1000);
        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return static_cast<double>(store.StoreBytes()) / proxies;
}

} // namespace

int main() {
    // The fixtures fork before any thread exists.
    const bench::FixtureProxies live(16, {bench::FixtureBehaviour::Kind::kInstant, 0});
    const bench::FixtureProxies silent(16, {bench::FixtureBehaviour::Kind::kSilent, 0});
    std::vector<int> refusing;
    for (int i = 0; i < 16; ++i) {
        refusing.push_back(ClosedPort());
    }
    const std::string folder =
        std::getenv("PV_BENCH_DIR") ? std::getenv("PV_BENCH_DIR") : "/tmp/pv-keep-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string list = folder + "/proxies.txt";
    {
        std::ofstream out(list);
        AppendProxies(out, live.Ports(), kLive, "live");
        AppendProxies(out, refusing, kRefusing, "refusing");
        AppendProxies(out, silent.Ports(), kSilent, "silent");
    }
    // The fixtures answer every request, a direct one too: the page is on loopback.
    const std::string url = "http://127.0.0.1:" + std::to_string(live.Ports()[0]) + "/";
    const std::string settings =
        "--url " + url + " --threads 500 --connect-timeout 2000 --verify-timeout 2000";
    const std::string cli = PV_CLI_PATH;

    bench::WaitForQuietNetwork();
    double cpu = ChildrenCpuSeconds();
    Clock::time_point start = Clock::now();
    if (Run(cli + " --quiet " + settings + " " + list + " > /dev/null") != 0) {
        std::fprintf(stderr, "the one-shot run failed\n");
        return 1;
    }
    const double oneShot = kProxies / Seconds(start);
    std::printf("checks_per_s=%.0f\n", oneShot);
    std::printf("one_shot_cpu_s=%.1f\n", ChildrenCpuSeconds() - cpu);

    const std::string poolPath = folder + "/pool.db";
    start = Clock::now();
    if (Run(cli + " pool add " + poolPath + " " + list + " > /dev/null") != 0) {
        std::fprintf(stderr, "pool add failed\n");
        return 1;
    }
    std::printf("pool_add_proxies_per_s=%.0f\n", kProxies / Seconds(start));
    bench::WaitForQuietNetwork();
    cpu = ChildrenCpuSeconds();
    // No retries, as in the one-shot run: the same checks.
    const double cycle =
        TimeFirstCycle({"keep", poolPath, "--url", url, "--threads", "500", "--connect-timeout",
                        "2000", "--verify-timeout", "2000", "--retries", "0"});
    if (cycle <= 0) {
        std::fprintf(stderr, "keep's first cycle was not seen\n");
        return 1;
    }
    const double keepRate = kProxies / cycle;
    std::printf("keep_checks_per_s=%.0f\n", keepRate);
    std::printf("keep_ratio=%.2f\n", keepRate / oneShot);
    // Up to its first cycle's line; the rest of its life is the end of the process.
    std::printf("keep_cpu_s=%.1f\n", ChildrenCpuSeconds() - cpu);

    // The same on Redis, the store many machines share. Its server runs in memory alone: how
    // it persists is its operator's choice, and on this 2-core machine its append-only log
    // (and the log's rewrites, a fork each) would take the processors from the checks, which
    // a Redis on a machine of its own does not. The store's writes are measured with the log
    // too.
    using pv::testing_support::RedisServer;
    RedisServer redis({}, RedisServer::Sync::kNever);
    RedisServer logging({}, RedisServer::Sync::kEverySecond);
    if (!redis.Started() || !logging.Started()) {
        std::fprintf(stderr, "redis-server did not start\n");
        return 1;
    }
    if (Run(cli + " pool add --store " + redis.Url() + "/1 " + list + " > /dev/null") != 0) {
        std::fprintf(stderr, "pool add on Redis failed\n");
        return 1;
    }
    bench::WaitForQuietNetwork();
    const double redisCycle =
        TimeFirstCycle({"keep", "--store", redis.Url() + "/1", "--url", url, "--threads", "500",
                        "--connect-timeout", "2000", "--verify-timeout", "2000", "--retries", "0"});
    if (redisCycle <= 0) {
        std::fprintf(stderr, "keep's first cycle on Redis was not seen\n");
        return 1;
    }
    std::printf("keep_checks_per_s_redis=%.0f\n", kProxies / redisCycle);
    std::printf("keep_redis_ratio=%.2f\n", (kProxies / redisCycle) / keepRate);

    // The store alone: every proxy's result, a second's worth of results per transaction
    // (per pipeline on Redis) at the one-shot rate.
    std::vector<pool::PoolProxy> proxies;
    {
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);) {
            proxies.push_back(*pool::PoolProxyOfLine(line));
        }
    }
    const std::string storePath = folder + "/store.db";
    const std::pair<std::string, std::string> stores[] = {
        {"store_results_per_s", storePath},
        {"redis_results_per_s", redis.Url() + "/2"},
        {"redis_results_per_s_aof", logging.Url()},
    };
    for (const auto& [name, where] : stores) {
        const std::unique_ptr<pool::PoolStore> store =
            pool::OpenPoolStore(where, pool::StoreAccess::kAdd);
        store->Add(proxies, 1000);
        std::printf("%s=%.0f\n", name.c_str(),
                    StoreResultsPerSecond(*store, 1000, static_cast<std::size_t>(oneShot)));
    }
    // A list filtered to all 100,000 (every proxy live, each under 1 s), as a user runs it.
    std::vector<double> listMs;
    for (int i = 0; i < 5; ++i) {
        start = Clock::now();
        Run(cli + " pool list " + storePath + " --max-delay 1000 > " + folder + "/list.txt");
        listMs.push_back(Seconds(start) * 1000);
    }
    std::sort(listMs.begin(), listMs.end());
    std::ifstream listed(folder + "/list.txt");
    const auto lines =
        std::count(std::istreambuf_iterator<char>(listed), std::istreambuf_iterator<char>(), '\n');
    std::printf("pool_list_ms_100k=%.0f\n", listMs[2]);
    std::printf("pool_list_lines=%ld\n", static_cast<long>(lines));

    std::printf("db_bytes_per_live_proxy_day=%.0f\n",
                BytesPerLiveProxyDay(folder + "/day.db", 10000));
    std::filesystem::remove_all(folder);
    return 0;
}
