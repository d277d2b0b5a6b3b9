// The pool's servers under load, in one run: ApacheBench through the gateway to one squid
// upstream and a local page, against the same load straight through that squid, and again
// with ban patterns set, and with metrics (scraped every second) and the access log on; the
// latency the gateway adds, one request at a time; what a retry after a site's ban costs; the
// gateway's memory with 5,000 tunnels open at once; the API's /random; and a scrape of
// /metrics for a pool of 100,000. Prints one key=value line per figure.
#include "engine_runs.h"
#include "gateway_measures.h"
#include "gateway_runs.h"
#include "pool/sqlite_pool_store.h"
#include "server_load.h"
#include "support/fixture_proxies.h"
#include "support/loopback_http_server.h"
#include "support/proxy_servers.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace pv;
using Clock = std::chrono::steady_clock;
using bench::kClients;
using bench::kLatencySamples;
using bench::kRequests;
using bench::kTunnels;

constexpr int kApiProxies = 10000;
constexpr int kBanSamples = 2000;
constexpr const char* kSitePage = "<html>the site's page</html>";
constexpr int kScrapedProxies = 100000;
constexpr int kScrapes = 21;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A pool file whose proxies, one for each line, are all live, as a keeper leaves them; with
// `countries`, in 60 countries, a few of them holding most.
void WriteLivePool(const std::string& path, const std::vector<std::string>& lines,
                   bool countries = false) {
    pool::SqlitePoolStore store(path, pool::SqlitePoolStore::Access::kAdd);
    std::vector<pool::PoolProxy> proxies;
    for (const std::string& line : lines) {
        proxies.push_back(*pool::PoolProxyOfLine(line));
    }
    store.Add(proxies, NowMs());
    std::vector<pool::ProxyUpdate> updates;
    const pool::ScheduleSettings schedule;
    for (const pool::DueProxy& due : store.Due(NowMs(), lines.size())) {
        pool::ProxyUpdate update;
        update.id = due.id;
        update.checkedAtMs = NowMs();
        update.success = true;
        update.delayMs = 5 + due.id % 100;
        update.standing = pool::AfterResult(due.standing, true, schedule);
        update.dueAtMs = NowMs() + 60 * 60 * 1000;
        update.uptime = due.uptime;
        update.uptime.Record(update.checkedAtMs, true);
        if (countries) {
            const int country = static_cast<int>(due.id % 7 == 0 ? due.id % 60 : due.id % 5);
            update.country = {static_cast<char>('A' + country / 26),
                              static_cast<char>('A' + country % 26)};
        }
        updates.push_back(update);
    }
    store.Write(updates);
}

// `request` through the HTTP proxy on `proxyPort`, over a new connection, read up to the end of
// its page into `got`; its time in microseconds. Exits the benchmark when it fails.
double TimedRequestUs(int proxyPort, const std::string& request, std::string& got) {
    const auto start = Clock::now();
    const int fd = bench::ConnectLoopback(proxyPort);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()) ||
        !bench::ReadUntil(fd, "</html>", got)) {
        std::fprintf(stderr, "a request through port %d failed\n", proxyPort);
        std::exit(1);
    }
    ::close(fd);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One request after another through the HTTP proxy on `proxyPort` to hosts no ban names yet
// (the proxies behind play the site: no host is reached), each over a new connection; the
// time of those that took `tries` upstreams, in microseconds, sorted.
std::vector<double> FreshHostTimesUs(int proxyPort, const std::string& tries) {
    std::vector<double> times;
    for (int i = 0; i < kBanSamples; ++i) {
        const std::string host = "127." + std::to_string(1 + i / 65536 % 254) + "." +
                                 std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        const std::string request =
            "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        std::string got;
        const double us = TimedRequestUs(proxyPort, request, got);
        if (tries.empty() ||
            got.find("\r\nX-Proxy-Tries: " + tries + "\r\n") != std::string::npos) {
            times.push_back(us);
        }
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The median time a request costs when its first upstream's answer is a site's ban and the
// next one carries it, over one the next one carries alone; and that upstream's own median
// time, ms.
struct BanRetryCost {
    double addedMs = 0;
    double secondUpstreamMs = 0;
};

BanRetryCost MeasureBanRetry(const testing_support::TempDir& dir) {
    testing_support::LoopbackHttpServer banning([](const testing_support::RecordedRequest&) {
        return testing_support::Reply::Page("<html>slow down</html>", {}, 429, "Too Many Requests");
    });
    testing_support::LoopbackHttpServer carrying([](const testing_support::RecordedRequest&) {
        return testing_support::Reply::Page(kSitePage);
    });
    const std::string banningAddress = "127.0.0.1:" + std::to_string(banning.Port());
    const std::string carryingAddress = "127.0.0.1:" + std::to_string(carrying.Port());
    WriteLivePool(dir.File("banning.db"), {banningAddress, carryingAddress});
    WriteLivePool(dir.File("carrying.db"), {carryingAddress});
    const int bothPort = testing_support::FreeLoopbackPort();
    const pid_t both = bench::StartCliServer(
        PV_CLI_PATH, {"serve", dir.File("banning.db"), "--gateway", std::to_string(bothPort)},
        bothPort);
    const int alonePort = testing_support::FreeLoopbackPort();
    const pid_t alone = bench::StartCliServer(
        PV_CLI_PATH, {"serve", dir.File("carrying.db"), "--gateway", std::to_string(alonePort)},
        alonePort);
    const std::vector<double> retried = FreshHostTimesUs(bothPort, "2");
    const std::vector<double> once = FreshHostTimesUs(alonePort, "1");
    const std::vector<double> upstream = FreshHostTimesUs(carrying.Port(), {});
    bench::StopProcess(both);
    bench::StopProcess(alone);
    if (retried.size() < kBanSamples / 2 || once.size() < kBanSamples / 2) {
        std::fprintf(stderr, "too few requests were retried (%zu) or carried at once (%zu)\n",
                     retried.size(), once.size());
        std::exit(1);
    }
    return BanRetryCost{.addedMs =
                            (bench::Percentile(retried, 50) - bench::Percentile(once, 50)) / 1000.0,
                        .secondUpstreamMs = bench::Percentile(upstream, 50) / 1000.0};
}

// GET /metrics on `port` over a new connection, read to its end; its time in ms. Exits the
// benchmark unless the page holds `expected`.
double ScrapeMs(int port, const std::string& expected = "proxy_verifier_pool_proxies{") {
    const auto start = Clock::now();
    const int fd = bench::ConnectLoopback(port);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char chunk[16384];
    for (ssize_t n = 0; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        got.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (got.find(expected) == std::string::npos) {
        std::fprintf(stderr, "a scrape of /metrics lacks %s\n", expected.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median time of a scrape of /metrics for a pool of kScrapedProxies live proxies, ms.
double MedianScrapeMs(const testing_support::TempDir& dir) {
    std::vector<std::string> lines;
    for (int i = 0; i < kScrapedProxies; ++i) {
        lines.push_back("10." + std::to_string(i / 65536 % 256) + "." +
                        std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ":8080");
    }
    WriteLivePool(dir.File("large.db"), lines, true);
    const int port = testing_support::FreeLoopbackPort();
    const pid_t server = bench::StartCliServer(
        PV_CLI_PATH, {"serve", dir.File("large.db"), "--metrics", std::to_string(port)}, port);
    std::vector<double> times;
    const std::string live =
        "proxy_verifier_pool_proxies{state=\"live\"} " + std::to_string(kScrapedProxies) + "\n";
    for (int i = 0; i < kScrapes; ++i) {
        times.push_back(ScrapeMs(port, live));
    }
    bench::StopProcess(server);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void RaiseFileLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int main(int argc, char** argv) {
    // `keepalive` measures only what keep-alive clients see, for work on that path.
    const bool keepAliveOnly = argc > 1 && std::string(argv[1]) == "keepalive";
    RaiseFileLimit();
    // The fixtures fork before any thread exists: a page that answers at once, and a SOCKS5
    // upstream that answers what it tunnels at once.
    const bench::FixtureProxies page(1, {bench::FixtureBehaviour::Kind::kInstant, 0});
    const bench::FixtureProxies socks(1, {bench::FixtureBehaviour::Kind::kSocks5, 0});
    const bench::FixtureProxies keptPage(1, {bench::FixtureBehaviour::Kind::kKeepAlive, 0});
    const int pagePort = page.Ports()[0];
    const std::string pageUrl = "http://127.0.0.1:" + std::to_string(pagePort) + "/";
    testing_support::Squid squid;
    if (!squid.Started()) {
        std::fprintf(stderr, "squid did not start\n");
        return 1;
    }
    const testing_support::TempDir dir;
    WriteLivePool(dir.File("squid.db"), {squid.Address()});
    WriteLivePool(dir.File("socks.db"), {"socks5://127.0.0.1:" + std::to_string(socks.Ports()[0])});
    std::vector<std::string> many;
    for (int i = 0; i < kApiProxies; ++i) {
        many.push_back("10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
                       ".1:" + std::to_string(1024 + i));
    }
    WriteLivePool(dir.File("many.db"), many);

    const int gatewayPort = testing_support::FreeLoopbackPort();
    const pid_t gateway = bench::StartCliServer(
        PV_CLI_PATH, {"serve", dir.File("squid.db"), "--gateway", std::to_string(gatewayPort)},
        gatewayPort);
    const std::string viaGateway = "127.0.0.1:" + std::to_string(gatewayPort);
    if (keepAliveOnly) {
        bench::MeasureKeepAlive(gatewayPort, squid.Port(), keptPage.Ports()[0]);
        bench::StopProcess(gateway);
        return 0;
    }
    bench::WaitForQuietNetwork();
    const double direct = bench::AbRequestsPerSecond(pageUrl, kRequests, kClients, squid.Address());
    bench::WaitForQuietNetwork();
    const double through = bench::AbRequestsPerSecond(pageUrl, kRequests, kClients, viaGateway);
    bench::WaitForQuietNetwork();
    std::printf("direct_requests_per_s=%.0f\n", direct);
    std::printf("gateway_requests_per_s=%.0f\n", through);
    std::printf("gateway_direct_ratio=%.2f\n", through / direct);
    std::fflush(stdout);
    // Ban patterns make the gateway read an answer's first bytes before it passes them on.
    // Single runs of ab move by a quarter on this machine: two of each, taking turns.
    const int patternsPort = testing_support::FreeLoopbackPort();
    const pid_t patterns = bench::StartCliServer(PV_CLI_PATH,
                                                 {"serve", dir.File("squid.db"), "--gateway",
                                                  std::to_string(patternsPort), "--ban-pattern",
                                                  "captcha", "--ban-pattern", "Access denied"},
                                                 patternsPort);
    const auto [withPatterns, without] = bench::TakingTurns(pageUrl, patternsPort, gatewayPort);
    bench::StopProcess(patterns);
    std::printf("gateway_ban_patterns_requests_per_s=%.0f\n", withPatterns / 2);
    std::printf("gateway_ban_patterns_ratio=%.2f\n", withPatterns / without);
    std::fflush(stdout);
    // Metrics counted and scraped every second, and a line a request in the access log,
    // against both off; taking turns as above.
    const int watchedPort = testing_support::FreeLoopbackPort();
    const int metricsPort = testing_support::FreeLoopbackPort();
    const pid_t watched = bench::StartCliServer(
        PV_CLI_PATH,
        {"serve", dir.File("squid.db"), "--gateway", std::to_string(watchedPort), "--metrics",
         std::to_string(metricsPort), "--access-log", dir.File("access.log")},
        watchedPort);
    std::atomic<bool> scraping = true;
    std::thread scraper([&] {
        while (scraping) {
            ScrapeMs(metricsPort);
            for (int i = 0; i < 10 && scraping; ++i) {
                ::usleep(100 * 1000);
            }
        }
    });
    const auto [watchedRate, unwatchedRate] = bench::TakingTurns(pageUrl, watchedPort, gatewayPort);
    scraping = false;
    scraper.join();
    bench::StopProcess(watched);
    std::printf("gateway_watched_requests_per_s=%.0f\n", watchedRate / 2);
    std::printf("metrics_cost_ratio=%.2f\n", watchedRate / unwatchedRate);
    std::fflush(stdout);
    const std::vector<double> directTimes =
        bench::RequestTimesUs(squid.Port(), pagePort, kLatencySamples, false);
    const std::vector<double> gatewayTimes =
        bench::RequestTimesUs(gatewayPort, pagePort, kLatencySamples, false);
    std::printf("added_latency_new_connection_p50_ms=%.3f\n",
                (bench::Percentile(gatewayTimes, 50) - bench::Percentile(directTimes, 50)) /
                    1000.0);
    std::printf("added_latency_new_connection_p99_ms=%.3f\n",
                (bench::Percentile(gatewayTimes, 99) - bench::Percentile(directTimes, 99)) /
                    1000.0);
    std::fflush(stdout);
    bench::MeasureKeepAlive(gatewayPort, squid.Port(), keptPage.Ports()[0]);
    bench::MeasurePeer(dir, gatewayPort, squid.Address(),
                       "socks5://127.0.0.1:" + std::to_string(socks.Ports()[0]), pagePort,
                       keptPage.Ports()[0]);
    bench::StopProcess(gateway);
    bench::MeasureTunnelSpeed(dir, squid.Port());

    const int tunnelPort = testing_support::FreeLoopbackPort();
    const pid_t tunnelGateway = bench::StartCliServer(
        PV_CLI_PATH, {"serve", dir.File("socks.db"), "--gateway", std::to_string(tunnelPort)},
        tunnelPort);
    std::string socksOpening = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 80};
    socksOpening += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const double kibPerTunnel =
        bench::KibPerTunnel(tunnelGateway, tunnelPort, socksOpening, "</html>", kTunnels);
    bench::StopProcess(tunnelGateway);
    std::printf("kib_per_tunnel_5000=%.1f\n", kibPerTunnel);
    std::fflush(stdout);

    const int apiPort = testing_support::FreeLoopbackPort();
    const pid_t api = bench::StartCliServer(
        PV_CLI_PATH, {"serve", dir.File("many.db"), "--api", std::to_string(apiPort)}, apiPort);
    bench::WaitForQuietNetwork();
    const double random = bench::AbRequestsPerSecond(
        "http://127.0.0.1:" + std::to_string(apiPort) + "/random", kRequests, kClients, {}, true);
    bench::StopProcess(api);

    std::printf("api_random_per_s=%.0f\n", random);
    std::fflush(stdout);

    const BanRetryCost retry = MeasureBanRetry(dir);
    std::printf("ban_retry_added_ms=%.3f\n", retry.addedMs);
    std::printf("ban_retry_goal_ms=%.3f\n", 2.0 + retry.secondUpstreamMs);
    std::fflush(stdout);

    std::printf("metrics_scrape_ms=%.2f\n", MedianScrapeMs(dir));
    return 0;
}
