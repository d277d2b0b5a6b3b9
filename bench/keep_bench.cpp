// A kept pool at scale: 100,000 loopback proxies (live, refusing and silent mixed) checked
// once by a one-shot run and once by keep's first cycle, on the same settings; the store's
// writes alone; a filtered list of 100,000; and the file a day of results leaves behind. The
// one-shot run and keep go once on event loops (--engine event) and once on workers.
// Prints one key=value line per figure.
#include "engine_runs.h"
#include "keep_runs.h"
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
using bench::AppendProxies;
using bench::ChildrenCpuSeconds;
using bench::ClosedPort;
using bench::Run;
using bench::Seconds;
using bench::TimeFirstCycle;

constexpr int kLive = 84000;
constexpr int kRefusing = 15000;
constexpr int kSilent = 1000;
constexpr int kProxies = kLive + kRefusing + kSilent;
constexpr std::int64_t kMinuteMs = 60 * 1000;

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

// One run of the list on `engine`, then keep's first cycle over the same proxies on a pool of
// its own; prints their figures, each key after `prefix`. False when either failed.
bool OneShotAgainstKeep(const std::string& cli, const std::string& list,
                        const std::string& poolPath, const std::string& url,
                        const std::string& engine, const std::string& prefix, double& oneShot,
                        double& keepRate) {
    const std::string settings = "--url " + url + " --engine " + engine +
                                 " --threads 500 --connect-timeout 2000 --verify-timeout 2000";
    bench::WaitForQuietNetwork();
    double cpu = ChildrenCpuSeconds();
    Clock::time_point start = Clock::now();
    if (Run(cli + " --quiet " + settings + " " + list + " > /dev/null") != 0) {
        std::fprintf(stderr, "the one-shot run failed\n");
        return false;
    }
    oneShot = kProxies / Seconds(start);
    const double oneShotCpu = ChildrenCpuSeconds() - cpu;
    std::printf("%schecks_per_s=%.0f\n", prefix.c_str(), oneShot);
    std::printf("%sone_shot_cpu_s=%.1f\n", prefix.c_str(), oneShotCpu);

    start = Clock::now();
    if (Run(cli + " pool add " + poolPath + " " + list + " > /dev/null") != 0) {
        std::fprintf(stderr, "pool add failed\n");
        return false;
    }
    std::printf("%spool_add_proxies_per_s=%.0f\n", prefix.c_str(), kProxies / Seconds(start));
    bench::WaitForQuietNetwork();
    cpu = ChildrenCpuSeconds();
    // No retries, as in the one-shot run: the same checks.
    const double cycle = TimeFirstCycle(cli, {"keep", poolPath, "--url", url, "--engine", engine,
                                              "--threads", "500", "--connect-timeout", "2000",
                                              "--verify-timeout", "2000", "--retries", "0"});
    if (cycle <= 0) {
        std::fprintf(stderr, "keep's first cycle was not seen\n");
        return false;
    }
    keepRate = kProxies / cycle;
    std::printf("%skeep_checks_per_s=%.0f\n", prefix.c_str(), keepRate);
    std::printf("%skeep_ratio=%.2f\n", prefix.c_str(), keepRate / oneShot);
    // Up to its first cycle's line; the rest of its life is the end of the process.
    const double keepCpu = ChildrenCpuSeconds() - cpu;
    std::printf("%skeep_cpu_s=%.1f\n", prefix.c_str(), keepCpu);
    std::printf("%skeep_cpu_ratio=%.2f\n", prefix.c_str(), keepCpu / oneShotCpu);
    return true;
}

} // namespace

// With the argument "event", only the one-shot run and keep on event loops.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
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
    const std::string cli = PV_CLI_PATH;

    // On event loops, as keep runs its checks with --engine event.
    double eventOneShot = 0;
    double eventKeepRate = 0;
    if (!OneShotAgainstKeep(cli, list, folder + "/pool-event.db", url, "event", "event_",
                            eventOneShot, eventKeepRate)) {
        return 1;
    }
    if (only == "event") {
        return 0;
    }
    double oneShot = 0;
    double keepRate = 0;
    if (!OneShotAgainstKeep(cli, list, folder + "/pool.db", url, "threads", "", oneShot,
                            keepRate)) {
        return 1;
    }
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
    const double redisCycle = TimeFirstCycle(
        PV_CLI_PATH, {"keep", "--store", redis.Url() + "/1", "--url", url, "--threads", "500",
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
        const Clock::time_point start = Clock::now();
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
