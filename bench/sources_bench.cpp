// A pool's sources at scale: the reader of list sites' pages on a generated 20 MB HTML page
// of tables (address, port, protocol, country cells in each row, as the big free list sites
// write them), the best of several passes in MB per second; a source of 1,000,000 new proxies
// fetched from a loopback page into a pool file; and keep's first cycle over 100,000 loopback
// proxies with 20 sources of 50,000 of them fetched every minute beside it, against the same
// keeper without. Prints one key=value line per figure.
#include "engine_runs.h"
#include "keep/source_fetch.h"
#include "keep_runs.h"
#include "pool/open_pool_store.h"
#include "proxylist/source_formats.h"
#include "support/fixture_proxies.h"
#include "support/loopback_http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr std::size_t kPageBytes = 20'000'000;
constexpr int kPasses = 5;

std::string MakeTablePage(std::size_t& proxies) {
    std::string page = "<!DOCTYPE html><html><head><title>Free proxy list</title></head><body>"
                       "<table class=\"list\"><thead><tr><th>IP Address</th><th>Port</th>"
                       "<th>Protocol</th><th>Country</th><th>Last checked</th></tr></thead>"
                       "<tbody>\n";
    static const char* const kProtocols[] = {"HTTP", "HTTPS", "SOCKS4", "SOCKS5"};
    while (page.size() < kPageBytes) {
        const std::size_t n = proxies++;
        char row[256];
        std::snprintf(row, sizeof row,
                      "<tr><td class=\"ip\">%zu.%zu.%zu.%zu</td><td>%zu</td><td>%s</td>"
                      "<td><img src=\"/flags/de.png\"> Germany</td><td>%zu minutes ago</td></tr>\n",
                      10 + n / 16'777'216 % 200, n / 65'536 % 256, n / 256 % 256, n % 256,
                      1024 + n % 60'000, kProtocols[n % 4], n % 60);
        page += row;
    }
    page += "</tbody></table></body></html>\n";
    return page;
}

constexpr int kIngested = 1'000'000;
constexpr int kLive = 84000;
constexpr int kRefusing = 15000;
constexpr int kSilent = 1000;
constexpr int kProxies = kLive + kRefusing + kSilent;
constexpr int kSources = 20;
constexpr int kPerSource = 50000;

using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::RecordedRequest;
using pv::testing_support::Reply;

std::int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The reader on the generated page: the best of several passes. False when it missed a proxy.
bool PrintParseFigures() {
    std::size_t proxies = 0;
    const std::string page = MakeTablePage(proxies);
    double bestSeconds = 1e9;
    std::size_t lines = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        const pv::proxylist::SourceList list = pv::proxylist::ReadSourceList(page);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        bestSeconds = std::min(bestSeconds, elapsed.count());
        lines = static_cast<std::size_t>(std::count(list.lines.begin(), list.lines.end(), '\n'));
    }
    std::printf("source_page_bytes=%zu\n", page.size());
    std::printf("source_page_proxies=%zu\n", proxies);
    std::printf("source_proxies_read=%zu\n", lines);
    std::printf("source_parse_mb_per_s=%.1f\n",
                static_cast<double>(page.size()) / 1e6 / bestSeconds);
    return lines == proxies;
}

// A million new proxies from a loopback page into a new pool file: proxies a second from the
// fetch's start to its last row written.
double IngestPerSecond(const std::string& folder) {
    std::string body;
    for (int i = 0; i < kIngested; ++i) {
        body += "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) +
                "." + std::to_string(i % 256) + ":" + std::to_string(1024 + i / 16'777'216) + "\n";
    }
    LoopbackHttpServer site([&body](const RecordedRequest&) { return Reply::Page(body); });
    const std::string path = folder + "/ingest.db";
    const std::unique_ptr<pv::pool::PoolStore> store =
        pv::pool::OpenPoolStore(path, pv::pool::StoreAccess::kAdd);
    pv::pool::SourceSettings settings;
    settings.name = "million";
    settings.location = site.Url("/list.txt");
    store->AddSource(settings, WallClockMs());
    pv::keep::SystemKeepClock clock(&WallClockMs);
    const auto start = std::chrono::steady_clock::now();
    const std::optional<pv::pool::SourceFetch> fetch =
        pv::keep::FetchIntoPool(*store, store->Sources().front(),
                                pv::keep::SourceFetchLimits{.connectTimeoutMs = 5000,
                                                            .verifyTimeoutMs = 60000,
                                                            .mostBytes = 32 << 20,
                                                            .stopAsked = {}},
                                clock);
    const double seconds = pv::bench::Seconds(start);
    if (!fetch || fetch->added != kIngested) {
        std::fprintf(stderr, "the source gave %d new proxies: %s\n", fetch ? fetch->added : -1,
                     fetch ? fetch->why.c_str() : "removed");
        return 0;
    }
    std::printf("source_ingest_bytes=%zu\n", body.size());
    std::printf("source_ingest_fetch_ms=%lld\n", static_cast<long long>(fetch->tookMs));
    return kIngested / seconds;
}

// keep's first cycle over the list, with `sources` list pages each named a source of the pool
// first (none: a keeper without sources); the checks a second.
double KeepRate(const std::string& folder, const std::string& list, const std::string& url,
                const std::vector<std::string>& sources) {
    const std::string pool = folder + "/keep" + std::to_string(sources.size()) + ".db";
    const std::string cli = PV_CLI_PATH;
    if (pv::bench::Run(cli + " pool add " + pool + " " + list + " > /dev/null") != 0) {
        return 0;
    }
    for (const std::string& source : sources) {
        if (pv::bench::Run(cli + " pool source add " + pool + " " + source +
                           " --every 1m > /dev/null") != 0) {
            return 0;
        }
    }
    pv::bench::WaitForQuietNetwork();
    const double cycle = pv::bench::TimeFirstCycle(
        cli, {"keep", pool, "--url", url, "--threads", "500", "--connect-timeout", "2000",
              "--verify-timeout", "2000", "--retries", "0"});
    return cycle > 0 ? kProxies / cycle : 0;
}

} // namespace

int main(int argc, char** argv) {
    // "sources_bench ingest": the ingest alone.
    const bool ingestOnly = argc > 1 && std::string(argv[1]) == "ingest";
    // The fixtures fork before any thread exists.
    const pv::bench::FixtureProxies live(16, {pv::bench::FixtureBehaviour::Kind::kInstant, 0});
    const pv::bench::FixtureProxies silent(16, {pv::bench::FixtureBehaviour::Kind::kSilent, 0});
    std::vector<int> refusing;
    for (int i = 0; i < 16; ++i) {
        refusing.push_back(pv::bench::ClosedPort());
    }
    const std::string folder =
        std::getenv("PV_BENCH_DIR") ? std::getenv("PV_BENCH_DIR") : "/tmp/pv-sources-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    if (!ingestOnly && !PrintParseFigures()) {
        return 1;
    }
    const double ingest = IngestPerSecond(folder);
    std::printf("source_ingest_per_s=%.0f\n", ingest);
    if (ingestOnly) {
        return ingest > 0 ? 0 : 1;
    }

    const std::string list = folder + "/proxies.txt";
    std::vector<std::string> lines100k;
    {
        std::ofstream out(list);
        pv::bench::AppendProxies(out, live.Ports(), kLive, "live");
        pv::bench::AppendProxies(out, refusing, kRefusing, "refusing");
        pv::bench::AppendProxies(out, silent.Ports(), kSilent, "silent");
    }
    {
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);) {
            lines100k.push_back(line);
        }
    }
    // Each source a slice of the pool's proxies (known to it: the checks are the same), sent
    // whole every time (no validators): every fetch reads, parses and lists 50,000 proxies.
    std::vector<std::string> pages(kSources);
    for (int s = 0; s < kSources; ++s) {
        for (int i = 0; i < kPerSource; ++i) {
            pages[static_cast<std::size_t>(s)] +=
                lines100k[static_cast<std::size_t>((s * 5000 + i) % kProxies)] + "\n";
        }
    }
    LoopbackHttpServer site([&pages](const RecordedRequest& request) {
        const std::size_t slash = request.requestLine.find("/s");
        const int index = std::atoi(request.requestLine.c_str() + slash + 2);
        return Reply::Page(pages[static_cast<std::size_t>(index) % pages.size()]);
    });
    std::vector<std::string> sources;
    for (int s = 0; s < kSources; ++s) {
        sources.push_back(site.Url("/s" + std::to_string(s)));
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(live.Ports()[0]) + "/";
    const double without = KeepRate(folder, list, url, {});
    const double with = KeepRate(folder, list, url, sources);
    if (without <= 0 || with <= 0) {
        std::fprintf(stderr, "keep's first cycle was not seen\n");
        return 1;
    }
    std::printf("keep_checks_per_s=%.0f\n", without);
    std::printf("keep_checks_per_s_with_sources=%.0f\n", with);
    std::printf("keep_ratio_with_sources=%.2f\n", with / without);
    return ingest > 0 ? 0 : 1;
}
