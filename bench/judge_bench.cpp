// The judge page under load: ApacheBench with 500 concurrent clients, each request over a new
// connection, against the CLI's judge, and the same against a fixture page that answers at
// once without reading anything, as the limit of what a loopback server can be asked.
// Prints one key=value line per figure.
#include "engine_runs.h"
#include "server_load.h"
#include "support/fixture_proxies.h"
#include "support/loopback_http_server.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRequests = 20000;
constexpr int kClients = 500;

double JudgeRequestsPerSecond(bool quiet) {
    const int port = pv::testing_support::FreeLoopbackPort();
    std::vector<std::string> arguments = {"--serve-judge", "127.0.0.1:" + std::to_string(port)};
    if (quiet) {
        arguments.push_back("--quiet");
    }
    const pid_t judge = pv::bench::StartCliServer(PV_CLI_PATH, arguments, port);
    pv::bench::WaitForQuietNetwork();
    const double perSecond = pv::bench::AbRequestsPerSecond(
        "http://127.0.0.1:" + std::to_string(port) + "/?pvtoken=0123abcd", kRequests, kClients);
    pv::bench::StopProcess(judge);
    return perSecond;
}

} // namespace

int main() {
    // The fixture forks before any thread exists.
    const pv::bench::FixtureProxies instant(1, {pv::bench::FixtureBehaviour::Kind::kInstant, 0});
    const double judge = JudgeRequestsPerSecond(true);
    const double logged = JudgeRequestsPerSecond(false);
    pv::bench::WaitForQuietNetwork();
    const double limit = pv::bench::AbRequestsPerSecond(
        "http://127.0.0.1:" + std::to_string(instant.Ports()[0]) + "/", kRequests, kClients);
    std::printf("judge_requests_per_s=%.0f\n", judge);
    std::printf("judge_logged_requests_per_s=%.0f\n", logged);
    std::printf("limit_requests_per_s=%.0f\n", limit);
    std::printf("judge_limit_ratio=%.2f\n", judge / limit);
    return 0;
}
