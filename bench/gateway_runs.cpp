/*
 * Benchmark runs that pit the gateway against squid and against the npm package proxy-chain; each
 * prints key=value lines and flushes stdout once its figures are ready. Throughput comes from ab
 * through TakingTurns, which alternates two proxies so drift in the machine falls on both.
 * Latency, tunnel speed and memory per tunnel come from the raw-socket measures in
 * gateway_measures. Each measure starts its own extra gateway or proxy-chain processes and stops
 * them before printing its figures.
 */
#include "gateway_runs.h"

#include "engine_runs.h"
#include "gateway_measures.h"
#include "server_load.h"
#include "support/loopback_http_server.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace pv::bench {

namespace {

// 1 GiB, the body every tunnel download fetches.
constexpr std::uint64_t kTunnelBytes = 1ULL << 30;

} // namespace

// ab through the proxies on `firstPort` and `secondPort`, taking turns over two rounds (a
// single run of ab moves by a quarter on this machine): the sums of each one's rates.
std::pair<double, double> TakingTurns(const std::string& url, int firstPort, int secondPort,
                                      int requests, bool keepAlive) {
    double first = 0;
    double second = 0;
    // Each round runs the first proxy then the second, and WaitForQuietNetwork follows every run
    // so no ab starts while the previous one's traffic is still about.
    for (int round = 0; round < 2; ++round) {
        first += AbRequestsPerSecond(url, requests, kClients,
                                     "127.0.0.1:" + std::to_string(firstPort), false, keepAlive);
        WaitForQuietNetwork();
        second += AbRequestsPerSecond(url, requests, kClients,
                                      "127.0.0.1:" + std::to_string(secondPort), false, keepAlive);
        WaitForQuietNetwork();
    }
    return {first, second};
}

void MeasureKeepAlive(int gatewayPort, int squidPort, int keptPagePort) {
    const std::string url = "http://127.0.0.1:" + std::to_string(keptPagePort) + "/";
    // The gateway goes first and squid second. Both sums span two rounds, hence the halving for
    // per-second rates, while the ratio needs none because both sums share the factor.
    const auto [through, direct] =
        TakingTurns(url, gatewayPort, squidPort, kKeepAliveRequests, true);
    std::printf("direct_keepalive_requests_per_s=%.0f\n", direct / 2);
    std::printf("gateway_keepalive_requests_per_s=%.0f\n", through / 2);
    std::printf("gateway_keepalive_ratio=%.2f\n", through / direct);
    // Squid alone is timed before the gateway, both over kept connections to the same page, so the
    // difference is what the gateway adds in front of squid. For example, a gateway p50 of 1,250
    // µs and a squid p50 of 900 µs print 0.350.
    const std::vector<double> directTimes =
        RequestTimesUs(squidPort, keptPagePort, kLatencySamples, true);
    const std::vector<double> gatewayTimes =
        RequestTimesUs(gatewayPort, keptPagePort, kLatencySamples, true);
    std::printf("added_latency_p50_ms=%.3f\n",
                (Percentile(gatewayTimes, 50) - Percentile(directTimes, 50)) / 1000.0);
    std::printf("added_latency_p99_ms=%.3f\n",
                (Percentile(gatewayTimes, 99) - Percentile(directTimes, 99)) / 1000.0);
    std::fflush(stdout);
}

void MeasureTunnelSpeed(const testing_support::TempDir& dir, int squidPort) {
    const BulkServer bulk(kTunnelBytes);
    const int bufferedPort = testing_support::FreeLoopbackPort();
    // Two gateway processes serve the same squid.db on their own free ports: this one copies
    // tunnels through memory, and the next adds --tunnel-copy splice.
    const pid_t buffered = StartCliServer(
        PV_CLI_PATH, {"serve", dir.File("squid.db"), "--gateway", std::to_string(bufferedPort)},
        bufferedPort);
    const int splicePort = testing_support::FreeLoopbackPort();
    const pid_t splice = StartCliServer(PV_CLI_PATH,
                                        {"serve", dir.File("squid.db"), "--gateway",
                                         std::to_string(splicePort), "--tunnel-copy", "splice"},
                                        splicePort);
    double direct = 0;
    double throughBuffered = 0;
    double throughSplice = 0;
    // Every round fetches through all three in turn and keeps the best rate of each, so one slow
    // pass does not lower a figure.
    for (int round = 0; round < 2; ++round) {
        direct = std::max(direct, TunnelMbPerSecond(squidPort, bulk.Port(), kTunnelBytes));
        throughBuffered =
            std::max(throughBuffered, TunnelMbPerSecond(bufferedPort, bulk.Port(), kTunnelBytes));
        throughSplice =
            std::max(throughSplice, TunnelMbPerSecond(splicePort, bulk.Port(), kTunnelBytes));
    }
    StopProcess(buffered);
    StopProcess(splice);
    std::printf("squid_tunnel_mb_per_s=%.0f\n", direct);
    std::printf("tunnel_buffered_mb_per_s=%.0f\n", throughBuffered);
    std::printf("tunnel_splice_mb_per_s=%.0f\n", throughSplice);
    // The ratio compares the buffered copy with squid alone; splice appears only as its own rate.
    std::printf("tunnel_mb_per_s_ratio=%.2f\n", throughBuffered / direct);
    std::fflush(stdout);
}

void MeasurePeer(const testing_support::TempDir& dir, int gatewayPort, const std::string& squid,
                 const std::string& socks, int pagePort, int keptPagePort) {
    const std::optional<std::string> installed = InstallProxyChain(PV_BENCH_DIR "/proxy-chain");
    if (!installed) {
        return;
    }
    const int chainPort = testing_support::FreeLoopbackPort();
    // proxy-chain has this squid as its only upstream. The first TakingTurns uses kRequests
    // without keep-alive, the second kKeepAliveRequests with it.
    const pid_t chain = StartProxyChain(*installed, chainPort, {"http://" + squid});
    const std::string pageUrl = "http://127.0.0.1:" + std::to_string(pagePort) + "/";
    const std::string keptUrl = "http://127.0.0.1:" + std::to_string(keptPagePort) + "/";
    const auto [ours, theirs] = TakingTurns(pageUrl, gatewayPort, chainPort);
    const auto [oursKept, theirsKept] =
        TakingTurns(keptUrl, gatewayPort, chainPort, kKeepAliveRequests, true);
    // Stopped before the memory measures, so only one peer process is running while tunnels are
    // counted.
    StopProcess(chain);
    std::printf("proxy_chain_requests_per_s=%.0f\n", theirs / 2);
    std::printf("gateway_vs_proxy_chain=%.2f\n", ours / theirs);
    std::printf("proxy_chain_keepalive_requests_per_s=%.0f\n", theirsKept / 2);
    std::printf("gateway_vs_proxy_chain_keepalive=%.2f\n", oursKept / theirsKept);
    std::fflush(stdout);

    // CONNECT and GET go in one write, and a tunnel counts as open only once a page's closing tag
    // has come back through it, so every held tunnel has carried a full exchange.
    const std::string opening = "CONNECT 127.0.0.1:80 HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n"
                                "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const int socksChainPort = testing_support::FreeLoopbackPort();
    // A second proxy-chain over the SOCKS upstream is measured and stopped before a fresh gateway
    // serving socks.db is measured the same way, so each figure comes from a process of its own.
    const pid_t socksChain = StartProxyChain(*installed, socksChainPort, {socks});
    const double theirKib = KibPerTunnel(socksChain, socksChainPort, opening, "</html>", kTunnels);
    StopProcess(socksChain);
    const int oursPort = testing_support::FreeLoopbackPort();
    const pid_t oursGateway = StartCliServer(
        PV_CLI_PATH, {"serve", dir.File("socks.db"), "--gateway", std::to_string(oursPort)},
        oursPort);
    const double ourKib = KibPerTunnel(oursGateway, oursPort, opening, "</html>", kTunnels);
    StopProcess(oursGateway);
    // The 5000 in these keys matches kTunnels; a ratio below 1 means the gateway holds less memory
    // per tunnel than proxy-chain.
    std::printf("kib_per_connect_tunnel_5000=%.1f\n", ourKib);
    std::printf("proxy_chain_kib_per_tunnel_5000=%.1f\n", theirKib);
    std::printf("kib_per_tunnel_vs_proxy_chain=%.2f\n", ourKib / theirKib);
    std::fflush(stdout);
}

} // namespace pv::bench
