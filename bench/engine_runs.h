#pragma once

#include "engine/run_settings.h"
#include "proxylist/proxy_protocol.h"

#include <string_view>
#include <vector>

namespace pv::bench {

// The address every benchmark run verifies; fixture proxies answer it themselves.
inline constexpr const char* kUrl = "http://example.test/";

// One headless run of the engine over `rows` rows spread across the fixture `ports`.
struct Scenario {
    int rows;
    const std::vector<int>* ports;
    int threads;
    int connectTimeoutMs = 5000;
    int verifyTimeoutMs = 15000;
    // The rows' scheme; kNotGiven: plain "host:port" rows.
    proxylist::ProxyProtocol protocol = proxylist::ProxyProtocol::kNotGiven;
    // Against proxies that never answer: time the first two waves of `threads` checks each.
    bool timeWaves = false;
    // What waits for the checks: the window's workers, or event loops (started as the
    // command line starts them, with the window's settings).
    engine::CheckEngine engine = engine::CheckEngine::kWorkers;
    // When above 0: the run's open-file limit, soft and hard (no higher than the hard one).
    int openFileLimit = 0;
};

// The first wave: from the start click until every worker's first connection is open. The
// second: from the first check's end until `threads` checks have ended, in which the same
// number of checks end and as many begin on workers that already exist.
struct WaveFigures {
    double firstMs = 0;
    double firstCpuMs = 0;
    double secondMs = 0;
    double secondCpuMs = 0;
};

struct Figures {
    double seconds = 0;
    double cpuMs = 0;
    double rssBeforeKib = 0;
    double peakRssKib = 0;
    int done = 0;
    int valid = 0;
    WaveFigures waves;
};

// The processor time this process has used, user and system.
double CpuMs();
// One figure of the TCP line of /proc/net/sockstat, for the whole machine: "inuse" counts
// both ends of every loopback connection, "tw" the closed ones lingering in TIME_WAIT.
long TcpSockstat(std::string_view field);
// Runs the scenario headless in this process, from the start click to the end of the run.
Figures RunEngine(const Scenario& scenario);
// Runs the scenario in a child process of its own and reads its figures back; exits on
// failure.
Figures RunInChild(const Scenario& scenario);
// Every closed loopback connection lingers in TIME_WAIT for a minute, and tens of thousands
// of them slow down every new connection. Waits until the previous phase's have gone, so
// that each phase starts from the same quiet network.
void WaitForQuietNetwork();

} // namespace pv::bench
