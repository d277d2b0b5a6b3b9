// What an operator watches, through the built program: /metrics of a kept and served pool as
// promtool and a real Prometheus read it, and the gateway's access log followed through a
// move and SIGUSR1.
#include "cli/gateway_fixture.h"
#include "support/child_process.h"
#include "support/promtool.h"
#include "support/proxy_servers.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using testing_support::FreeLoopbackPort;
using testing_support::MetricSample;
using testing_support::ReadBytes;
using testing_support::WaitUntil;
using testing_support::WriteBytes;

// Returns only curl's standard output; curlOptions go before the URL, for example "-i" to include
// the status line.
std::string Metrics(int port, const std::string& curlOptions = {}) {
    return Shell("curl -sS --max-time 5 " + curlOptions +
                 " http://127.0.0.1:" + std::to_string(port) + "/metrics")
        .out;
}

// Connects once and closes at once; true when ConnectLoopback gave a descriptor, false when it
// returned a negative one.
bool Listening(int port) {
    const int fd = ConnectLoopback(port);
    ::close(fd);
    return fd >= 0;
}

// Parses each line of the log as one JSON object; an empty file gives an empty vector.
std::vector<nlohmann::json> LogLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::istringstream text(ReadBytes(path));
    std::string line;
    while (std::getline(text, line)) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

TEST_F(GatewayTest, KeepShowsThePoolTheKeeperAndTheGatewayToPrometheusAndLogsEachRequest) {
    testing_support::Squid squid;
    ASSERT_TRUE(squid.Started());
    // A free port nobody listens on, so checks of this entry are refused, which the
    // reason="refused" count below relies on.
    const std::string dead = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    WriteBytes(dir_.File("list.txt"), squid.Address() + "\n" + dead + "\n");
    ASSERT_EQ(RunCli({"pool", "add", pool_, dir_.File("list.txt")}).exitCode, 0);
    const int api = FreeLoopbackPort();
    const int gateway = FreeLoopbackPort();
    const std::string log = dir_.File("access.log");
    const Outcome keep = RunCli(
        Keep({"--api", std::to_string(api), "--gateway", std::to_string(gateway), "--access-log",
              log}),
        [&](pid_t pid) {
            std::string metrics;
            // Polls for up to 20s until the keeper has judged both entries, one live and one dead.
            EXPECT_TRUE(WaitUntil(
                [&] {
                    metrics = Metrics(api);
                    return MetricSample(metrics, "proxy_verifier_pool_proxies", "state=\"live\"") ==
                               1 &&
                           MetricSample(metrics, "proxy_verifier_pool_proxies", "state=\"dead\"") ==
                               1;
                },
                20s))
                << metrics;
            const std::string through = "127.0.0.1:" + std::to_string(gateway);
            // The query carries a token, so the access log can later be shown not to hold it.
            const Ran plain = Fetch("-x http://" + through, page_.Url() + "?token=secret");
            EXPECT_NE(plain.out.find(testing_support::kFeatureUtf8), std::string::npos)
                << plain.out;
            const Ran socks = Fetch("--socks5-hostname " + through);
            EXPECT_NE(socks.out.find(testing_support::kFeatureUtf8), std::string::npos)
                << socks.out;
            // One log line per request: the HTTP fetch and the SOCKS5 fetch.
            EXPECT_TRUE(WaitUntil([&] { return LogLines(log).size() == 2; }));
            // This snapshot, taken after both requests, is what the checks after SIGTERM read.
            metrics = Metrics(api);
            // The busiest upstreams, as the store has them once the traffic is written.
            nlohmann::json upstreams;
            EXPECT_TRUE(WaitUntil(
                [&] {
                    // Parsing without exceptions keeps a bad or empty answer from throwing inside
                    // the poll.
                    upstreams = nlohmann::json::parse(
                        Shell("curl -sS 'http://127.0.0.1:" + std::to_string(api) +
                              "/stats?upstreams=1'")
                            .out,
                        nullptr, false)["upstreams"];
                    // Only squid carried traffic, so it is the one entry, with both requests
                    // counted.
                    return upstreams.is_array() && upstreams.size() == 1 &&
                           upstreams[0]["requests"] == 2;
                },
                15s))
                << upstreams;
            EXPECT_EQ(upstreams[0]["proxy"], squid.Address());
            EXPECT_EQ(upstreams[0]["failures"], 0);
            // bytes_in exceeds two page bodies because it also counts the answers' heads.
            EXPECT_GT(upstreams[0]["bytes_in"].get<std::size_t>(),
                      2 * testing_support::kFeaturePageUtf8.size());
            ::kill(pid, SIGTERM);

            // promtool must report no problems with the exposition text.
            EXPECT_EQ(testing_support::PromtoolProblems(metrics), "") << metrics;
            EXPECT_GE(
                MetricSample(metrics, "proxy_verifier_keeper_checks_total", "outcome=\"good\""), 1);
            // The dead entry's refused connection counts as a failed check.
            EXPECT_GE(MetricSample(metrics, "proxy_verifier_keeper_checks_total",
                                   "outcome=\"failed\",reason=\"refused\""),
                      1);
            EXPECT_GE(MetricSample(metrics, "proxy_verifier_keeper_check_delay_seconds_count"), 1);
            EXPECT_GE(MetricSample(metrics, "proxy_verifier_keeper_store_write_seconds_count"), 1);
            EXPECT_EQ(MetricSample(metrics, "proxy_verifier_pool_live_proxies_by_protocol",
                                   "protocol=\"http\""),
                      1);
            EXPECT_EQ(MetricSample(metrics, "proxy_verifier_gateway_requests_total",
                                   "kind=\"http\",outcome=\"served\""),
                      1);
            EXPECT_EQ(MetricSample(metrics, "proxy_verifier_gateway_requests_total",
                                   "kind=\"socks5\",outcome=\"served\""),
                      1);
            EXPECT_EQ(MetricSample(metrics, "proxy_verifier_gateway_answers_total", "code=\"200\""),
                      1);
            // Two requests, so two observations in the tries histogram.
            EXPECT_EQ(MetricSample(metrics, "proxy_verifier_gateway_tries_per_request_count"), 2);
            // Both pages and the answers' heads.
            EXPECT_GT(MetricSample(metrics, "proxy_verifier_gateway_sent_bytes_total"),
                      2 * std::string_view(testing_support::kFeaturePageUtf8).size());
            // One access log line per request, two in all.
            EXPECT_EQ(MetricSample(metrics, "proxy_verifier_access_log_lines_total"), 2);
            EXPECT_GT(MetricSample(metrics, "process_resident_memory_bytes"), 0);
        });
    EXPECT_EQ(keep.exitCode, 0) << keep.err;

    // The log outlives the process, and its lines keep request order.
    const std::vector<nlohmann::json> lines = LogLines(log);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0]["kind"], "http");
    EXPECT_EQ(lines[0]["method"], "GET");
    EXPECT_EQ(lines[0]["host"], "127.0.0.1");
    EXPECT_EQ(lines[0]["port"], page_.Port());
    EXPECT_EQ(lines[0]["upstream"], squid.Address());
    EXPECT_EQ(lines[0]["status"], 200);
    // The squid upstream served on its first try.
    EXPECT_EQ(lines[0]["tries"], 1);
    EXPECT_GT(lines[0]["bytes_out"].get<std::size_t>(),
              std::string_view(testing_support::kFeaturePageUtf8).size());
    EXPECT_EQ(lines[1]["kind"], "socks5");
    // SOCKS5 reply 0 is the protocol's success code.
    EXPECT_EQ(lines[1]["socks5_reply"], 0);
    EXPECT_EQ(lines[1]["upstream"], squid.Address());
    // The path and its query may carry a token: never written.
    EXPECT_EQ(ReadBytes(log).find("secret"), std::string::npos);

    // What the gateway carried stays in the pool.
    const Outcome listed = RunCli({"pool", "list", pool_, "--state", "all", "--format", "jsonl"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::istringstream records(listed.out);
    std::string line;
    int seen = 0;
    // Each jsonl line is one pool record; only the squid entry has requests and a last_used
    // string.
    while (std::getline(records, line)) {
        const nlohmann::json record = nlohmann::json::parse(line);
        // The record's port is a string, hence the comparison with std::to_string.
        const bool carried = record["port"] == std::to_string(squid.Port());
        EXPECT_EQ(record["requests"], carried ? 2 : 0) << line;
        EXPECT_EQ(record["last_used"].is_string(), carried) << line;
        seen += carried ? 1 : 0;
    }
    // Exactly one record carried traffic.
    EXPECT_EQ(seen, 1);
}

TEST_F(GatewayTest, ServeFollowsItsAccessLogMovedAndReopensItOnSigusr1) {
    testing_support::Squid squid;
    ASSERT_TRUE(squid.Started());
    KeepUntilLive({squid.Address()});
    const std::string log = dir_.File("access.log");
    int pid = 0;
    const int gateway = FreeLoopbackPort();
    const Outcome serve =
        RunCli({"serve", pool_, "--gateway", std::to_string(gateway), "--access-log", log},
               [&](pid_t started) {
                   pid = started;
                   const std::string through = "-x http://127.0.0.1:" + std::to_string(gateway);
                   // The gateway must be listening before the first fetch.
                   ASSERT_TRUE(WaitUntil([&] { return Listening(gateway); }, 5s));
                   Fetch(through);
                   // The first line must be written before the rename, so it lands in what becomes
                   // access.log.1.
                   ASSERT_TRUE(WaitUntil([&] { return LogLines(log).size() == 1; }));
                   // Moved as logrotate moves it, and told at once.
                   std::filesystem::rename(log, log + ".1");
                   ::kill(started, SIGUSR1);
                   // Reopening on SIGUSR1 creates a new file at the old path.
                   ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(log); }, 5s));
                   Fetch(through);
                   // The second request's line goes to the new file, leaving the moved one at a
                   // single line.
                   EXPECT_TRUE(WaitUntil([&] { return LogLines(log).size() == 1; }));
                   ::kill(started, SIGTERM);
               });
    // SIGUSR1 did not end it: it ended on SIGTERM as a server does.
    EXPECT_EQ(serve.exitCode, 0) << serve.err;
    // Each file holds exactly one request: the moved file the first, the new file the second.
    EXPECT_EQ(LogLines(log + ".1").size(), 1U);
    EXPECT_EQ(LogLines(log).size(), 1U);
}

// Prometheus' answer to an instant query, as the value of its one series; empty when it has
// none (yet).
std::string QueryOnce(int port, const std::string& query) {
    const Ran asked = Shell("curl -sS --max-time 5 -G http://127.0.0.1:" + std::to_string(port) +
                            "/api/v1/query --data-urlencode 'query=" + query + "'");
    const nlohmann::json answer = nlohmann::json::parse(asked.out, nullptr, false);
    // Anything but exactly one series in a successful answer, including output that isn't JSON,
    // gives the empty string.
    if (answer.is_discarded() || answer.value("status", "") != "success" ||
        answer["data"]["result"].size() != 1) {
        return {};
    }
    // An instant-query sample is a pair of timestamp and value, with the value as a string.
    return answer["data"]["result"][0]["value"][1].get<std::string>();
}

TEST_F(GatewayTest, ARealPrometheusScrapesServeWithTheApiKeyAndAnswersForIt) {
    // Three entries go into the pool; the query below expects all three counted in state new.
    WriteBytes(dir_.File("list.txt"), "127.0.0.1:1\n127.0.0.1:2\n127.0.0.1:3\n");
    ASSERT_EQ(RunCli({"pool", "add", pool_, dir_.File("list.txt")}).exitCode, 0);
    // Prometheus reads this same file as its bearer credentials, so it sends exactly the key the
    // server was given.
    WriteBytes(dir_.File("key"), "k3y-for-the-test\n");
    const int metricsPort = FreeLoopbackPort();
    const int prometheusPort = FreeLoopbackPort();
    // A one-second scrape interval lets the first sample arrive well within the 60s wait.
    WriteBytes(dir_.File("prometheus.yml"), "global:\n"
                                            "  scrape_interval: 1s\n"
                                            "scrape_configs:\n"
                                            "  - job_name: proxy-verifier\n"
                                            "    authorization:\n"
                                            "      type: Bearer\n"
                                            "      credentials_file: " +
                                                dir_.File("key") +
                                                "\n"
                                                "    static_configs:\n"
                                                "      - targets: ['127.0.0.1:" +
                                                std::to_string(metricsPort) + "']\n");
    const Outcome serve = RunCli(
        {"serve", pool_, "--metrics", std::to_string(metricsPort), "--api-key-file",
         dir_.File("key")},
        [&](pid_t pid) {
            ASSERT_TRUE(WaitUntil([&] { return Listening(metricsPort); }, 5s));
            // Without the key: refused.
            EXPECT_NE(Metrics(metricsPort, "-i").find("401"), std::string::npos);
            testing_support::ChildProcess prometheus(
                {"prometheus", "--config.file=" + dir_.File("prometheus.yml"),
                 "--storage.tsdb.path=" + dir_.File("data"),
                 "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)},
                dir_.File("."), dir_.File("prometheus.log"));
            ASSERT_TRUE(prometheus.Started());
            std::string value;
            EXPECT_TRUE(WaitUntil(
                [&] {
                    value = QueryOnce(prometheusPort, "proxy_verifier_pool_proxies{state=\"new\"}");
                    return !value.empty();
                },
                60s))
                << ReadBytes(dir_.File("prometheus.log"));
            EXPECT_EQ(value, "3");
            // up is 1 only when Prometheus' last scrape succeeded, so its bearer key was accepted.
            EXPECT_EQ(QueryOnce(prometheusPort, "up{job=\"proxy-verifier\"}"), "1");
            ::kill(pid, SIGTERM);
        });
    // SIGTERM ends serve with exit code 0.
    EXPECT_EQ(serve.exitCode, 0) << serve.err;
}

} // namespace
} // namespace pv::cli
