// Runs the built proxy-verifier-cli against loopback proxies and checks what it prints,
// writes and returns.
#include "cli/cli_fixture.h"
#include "support/country_database_file.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/loopback_tcp_server.h"
#include "support/proxy_servers.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "text/code_page.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using pv::testing_support::FreeLoopbackPort;
using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::ReadBytes;
using pv::testing_support::RecordedRequest;
using pv::testing_support::Reply;
using pv::testing_support::ScopedEnvironment;
using pv::testing_support::TempDir;
using pv::testing_support::Tinyproxy;
using pv::testing_support::WaitUntil;
using pv::testing_support::WriteBytes;

using pv::testing_support::kFeaturePageUtf8;

INSTANTIATE_TEST_SUITE_P(Engines, CliEngineTest, testing::ValuesIn(kEngineNames),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(CliEngineTest, AMixedListPrintsTheValidProxiesAndTheReport) {
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Started()) << "tinyproxy did not start";
    const std::string list =
        ListFile({Address(withFeature_), tinyproxy.Address(), Address(withoutFeature_), refused_});
    const Outcome run = RunCli(OnEngine(
        {"--url", withFeature_.Url("/"), "--threads", "4", "--ordered", list}, GetParam()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::regex validLines("127\\.0\\.0\\.1:" + std::to_string(withFeature_.Port()) +
                                "----[0-9]+\n127\\.0\\.0\\.1:" + std::to_string(tinyproxy.Port()) +
                                "----[0-9]+\n");
    EXPECT_TRUE(std::regex_match(run.out, validLines)) << run.out;
    EXPECT_NE(run.err.find("信息：验证完毕！\n有效代理：2\n失效代理：2\n"), std::string::npos)
        << run.err;
}

// A write that fails at the end (here a full device) gives the rows to standard output instead
// of losing them.
TEST_F(CliTest, AnExportThatFailsAtTheEndGivesTheRowsToStandardOutput) {
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string list = ListFile({Address(withoutFeature_), refused_});
    const Outcome run = RunCli(
        {"--url", "http://example.test/", "--all", "--export", "/dev/full", "--quiet", list});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cannot write /dev/full"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, Address(withoutFeature_) + "----*/*----验证失败\n" + refused_ +
                           "----*/*----连接超时\n");
}

// --all: every row with its status, in an export file in either encoding, or on standard
// output in UTF-8, a line each.
// An export file that cannot be written is refused before the run, not after it.
TEST_F(CliTest, AnExportFileThatCannotBeWrittenIsRefusedBeforeTheRun) {
    const std::string list = ListFile({Address(withFeature_)});
    for (const std::string& path : {dir_.File("missing/out.txt"), dir_.File("")}) {
        const Outcome run = RunCli({"--url", withFeature_.Url("/"), "--export", path, list});
        EXPECT_EQ(run.exitCode, 2) << path;
        EXPECT_NE(run.err.find("cannot write " + path), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("验证完毕"), std::string::npos) << "the run went ahead: " << run.err;
    }
}

TEST_F(CliTest, WritesAllRowsToAnExportInEitherEncodingOrToStandardOutput) {
    const std::string list = ListFile({Address(withoutFeature_), refused_});
    const std::string lines[] = {Address(withoutFeature_) + "----*/*----验证失败",
                                 refused_ + "----*/*----连接超时"};
    const std::string expectedUtf8 = lines[0] + "\r\n" + lines[1] + "\r\n";
    for (const auto& [encoding, expected] : std::vector<std::pair<std::string, std::string>>{
             {"cp936", text::Utf8ToCp936(expectedUtf8)}, {"utf-8", expectedUtf8}}) {
        const std::string out = dir_.File("out-" + encoding + ".txt");
        const Outcome run = RunCli({"--url", "http://example.test/", "--all", "--export", out,
                                    "--encoding", encoding, "--quiet", list});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadBytes(out), expected) << encoding;
        EXPECT_EQ(run.out, "");
    }
    const Outcome run =
        RunCli({"--url", "http://example.test/", "--all", "--ordered", "--quiet", list});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, lines[0] + "\n" + lines[1] + "\n");
}

TEST_P(CliEngineTest, JsonLinesDescribeEveryRow) {
    const std::string list =
        ListFile({Address(withFeature_), Address(withoutFeature_), refused_, "1.2.3.4:"});
    const Outcome run = RunCli(OnEngine(
        {"--url", "http://example.test/", "--format", "jsonl", "--ordered", "--quiet", list},
        GetParam()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::regex row(
        R"re(\{"host":"127\.0\.0\.1","port":"[0-9]+","delay":(null|[0-9]+),"status":"([^"]*)","state":"([a-z-]+)","protocol":"http","user":null,"error":(null|"[^"]*"),"exit_ip":null,"anonymity":null,"anonymity_by":null,"country":null\})re");
    std::vector<std::string> states;
    std::vector<std::string> errors;
    std::size_t start = 0;
    while (start < run.out.size()) {
        const std::size_t end = run.out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::smatch match;
        const std::string line = run.out.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(line, match, row)) << line;
        states.push_back(match[3]);
        errors.push_back(match[4]);
        EXPECT_EQ(match[1] == "null", match[3] != "valid") << line;
        start = end + 1;
    }
    EXPECT_EQ(states, (std::vector<std::string>{"valid", "invalid", "timeout"}));
    EXPECT_EQ(errors, (std::vector<std::string>{"null", R"("the page lacks the feature")",
                                                R"("connection refused")"}));
}

// Protocols and logins reach the checks and the outputs; a password goes into the user's own
// lists (text and export) and never into a JSON line.
TEST_P(CliEngineTest, ProtocolsAndLoginsReachTheOutputsWithoutPasswordsInJson) {
    testing_support::Microsocks withLogin("user", "s3cret");
    testing_support::Microsocks bare;
    testing_support::HttpsProxy https;
    ASSERT_TRUE(withLogin.Started() && bare.Started() && https.Started());
    const std::string loginLine = "socks5://user:s3cret@" + withLogin.Address();
    const std::string list = ListFile({loginLine, bare.Address(), "https://" + https.Address()});
    const std::vector<std::string> common{"--url",  withFeature_.Url("/"), "--protocol",
                                          "socks5", "--ordered",           "--quiet"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments = common;
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.push_back(list);
        return RunCli(OnEngine(arguments, GetParam()));
    };

    Outcome run = with({"--format", "jsonl"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("s3cret"), std::string::npos) << run.out;
    const std::regex jsonRow(
        R"re(\{"host":"127\.0\.0\.1","port":"[0-9]+","delay":[0-9]+,"status":"[^"]*","state":"valid","protocol":"(socks5|https)","user":(null|"user"),"error":null,"exit_ip":null,"anonymity":null,"anonymity_by":null,"country":null\})re");
    std::istringstream lines(run.out);
    std::vector<std::string> protocolsAndUsers;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, jsonRow)) << line;
        protocolsAndUsers.push_back(match[1].str() + "/" + match[2].str());
    }
    EXPECT_EQ(protocolsAndUsers,
              (std::vector<std::string>{"socks5/\"user\"", "socks5/null", "https/null"}));

    run = with({});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::regex textRows(loginLine + "----[0-9]+\n" + bare.Address() + "----[0-9]+\nhttps://" +
                              https.Address() + "----[0-9]+\n");
    EXPECT_TRUE(std::regex_match(run.out, textRows)) << run.out;

    // The proxy's own certificate, made for the test, is trusted by nobody.
    run = with({"--check-proxy-cert", "--format", "jsonl"});
    EXPECT_NE(run.out.find(R"("protocol":"https","user":null,"error":"TLS to the proxy failed",)"),
              std::string::npos)
        << run.out;

    run = with({"--protocol", "gopher"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("unknown protocol 'gopher'"), std::string::npos) << run.err;
}

// Three copies given 0/3, 1/3 and 2/3 of one list check between them what one copy checks,
// each row once; their outputs, put together, are the one copy's.
TEST_F(CliTest, ShardsOfAListCheckTheSameRowsAsOneCopy) {
    std::vector<std::string> lines;
    for (int i = 0; i < 7; ++i) {
        lines.push_back(i % 2 == 0 ? Address(withFeature_) : Address(withoutFeature_));
        lines.push_back("not a proxy");
    }
    lines.push_back(refused_);
    const std::string list = ListFile(lines);
    const auto rowsOf = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments{"--url", withFeature_.Url("/"), "--format", "jsonl",
                                           "--quiet"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.push_back(list);
        const Outcome run = RunCli(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::multiset<std::string> rows;
        std::istringstream out(run.out);
        for (std::string line; std::getline(out, line);) {
            // The delay differs from run to run.
            rows.insert(std::regex_replace(line, std::regex(R"("delay":[0-9]+)"), "\"delay\":N"));
        }
        return rows;
    };
    const std::multiset<std::string> whole = rowsOf({});
    EXPECT_EQ(whole.size(), 8u);
    std::multiset<std::string> together;
    for (const char* shard : {"0/3", "1/3", "2/3"}) {
        const std::multiset<std::string> part = rowsOf({"--shard", shard});
        EXPECT_GE(part.size(), 2u) << shard;
        together.insert(part.begin(), part.end());
    }
    EXPECT_EQ(together, whole);

    for (const char* bad : {"3/3", "1/0", "-1/3", "1", "a/b", "1/3/4"}) {
        const Outcome run = RunCli({"--shard", bad, list});
        EXPECT_EQ(run.exitCode, 1) << bad;
        EXPECT_NE(run.err.find("--shard takes I/N"), std::string::npos) << run.err;
    }
}

TEST_F(CliTest, TheTargetTestSucceedsOrFails) {
    Outcome run = RunCli({"--test", "--url", withFeature_.Url("/")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("测试成功"), std::string::npos) << run.err;
    run = RunCli({"--test", "--url", withoutFeature_.Url("/")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("测试失败"), std::string::npos) << run.err;
}

TEST_F(CliTest, RefusesWhatItCannotWorkOn) {
    Outcome run = RunCli({dir_.File("missing.txt")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cannot read"), std::string::npos);

    run = RunCli({ListFile({"no proxies here"})});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("信息：请先导入要验证的代理"), std::string::npos) << run.err;

    run = RunCli({"--url", " ", ListFile({Address(withFeature_)})});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("验证网址或字符串不正确！"), std::string::npos) << run.err;

    run = RunCli({"--export", dir_.File("no-such-folder/out.txt"), "--quiet",
                  ListFile({Address(withoutFeature_)})});
    EXPECT_EQ(run.exitCode, 2);

    run = RunCli({"--frobnicate", "x.txt"});
    EXPECT_EQ(run.exitCode, 1);
    run = RunCli({"--engine", "fibers", ListFile({Address(withFeature_)})});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("unknown engine 'fibers': use threads or event"), std::string::npos)
        << run.err;
    run = RunCli({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Usage: proxy-verifier-cli"), std::string::npos);
}

// A value the window's boxes would cut short, or read as another number, is refused before
// anything runs, with the option and its range named.
TEST_F(CliTest, RefusesNumbersOutsideTheWindowsRanges) {
    const std::string list = ListFile({Address(withFeature_)});
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    for (const auto& [arguments, message] : std::vector<Case>{
             {{"--threads", "10000"}, "--threads takes a whole number from 1 to 9999, not '10000'"},
             {{"--threads", "0"}, "--threads takes a whole number from 1 to 9999"},
             {{"--threads", "12x"}, "--threads takes a whole number from 1 to 9999"},
             {{"--verify-timeout", "100000"},
              "--verify-timeout takes a whole number from 0 to 99999, not '100000'"},
             {{"--connect-timeout", "-5"},
              "--connect-timeout takes a whole number from 0 to 99999"},
             {{"--connect-timeout", ""}, "--connect-timeout takes a whole number"},
             {{"--test", "--threads", "99999999999999999999"}, "--threads takes"},
         }) {
        std::vector<std::string> argv = arguments;
        argv.push_back(list);
        const Outcome run = RunCli(argv);
        EXPECT_EQ(run.exitCode, 1) << message;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_TRUE(withFeature_.Requests().empty()) << message;
    }
    // The limits themselves are taken.
    const Outcome run = RunCli({"--threads", "9999", "--verify-timeout", "99999",
                                "--connect-timeout", "0", "--quiet", list});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(Address(withFeature_) + "----"), std::string::npos);
}

// A proxy that does not answer fails, even where the environment's no_proxy would send the
// request around it.
TEST_F(CliTest, TheEnvironmentsNoProxyDoesNotBypassTheProxies) {
    const ScopedEnvironment environment({{"no_proxy", "*"}, {"NO_PROXY", "*"}});
    const Outcome run =
        RunCli({"--url", withFeature_.Url("/"), "--connect-timeout", "500", "--verify-timeout",
                "500", "--format", "jsonl", "--quiet", ListFile({refused_})});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"state\":\"timeout\""), std::string::npos) << run.out;
    // The run's own direct request, which asks whether the page is a judge, carries a token;
    // no check may reach the page directly.
    for (const RecordedRequest& request : withFeature_.Requests()) {
        EXPECT_NE(request.requestLine.find("pvtoken="), std::string::npos) << request.requestLine;
    }
}

TEST_P(CliEngineTest, AnInterruptStopsTheRunAndKeepsWhatWasVerified) {
    LoopbackHttpServer silent([](const RecordedRequest&) { return Reply::Stall(); });
    std::vector<std::string> lines(20, Address(silent));
    const std::string out = dir_.File("partial.txt");
    const Outcome run =
        RunCli(OnEngine({"--url", "http://example.test/", "--threads", "5", "--all", "--export",
                         out, ListFile(lines)},
                        GetParam()),
               [&](pid_t pid) {
                   ASSERT_TRUE(WaitUntil([&] { return silent.OpenConnections() == 5; }));
                   ::kill(pid, SIGINT);
               });
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_LT(run.afterSignal, 2500ms) << "a check notices a stop within a second";
    const std::string written = ReadBytes(out);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 20);
    EXPECT_NE(written.find(Address(silent) + "----**-----\r\n"), std::string::npos);
}

// A minimum level needs a judge page, which one probe finds out: the run takes that probe's
// answer instead of asking the page again.
TEST_F(CliTest, AMinimumLevelProbesTheJudgePageOnce) {
    testing_support::Microsocks socks({}, {}, false, "127.0.0.3");
    ASSERT_TRUE(socks.Started());
    const std::string list = ListFile({"socks5://" + socks.Address()});
    const int port = FreeLoopbackPort();
    Outcome run;
    const Outcome judge =
        RunCli({"--serve-judge", "127.0.0.1:" + std::to_string(port)}, [&](pid_t pid) {
            ASSERT_TRUE(testing_support::WaitForListener(port));
            run = RunCli({"--url", "http://127.0.0.1:" + std::to_string(port) + "/", "--feature",
                          "PROXY_VERIFIER_JUDGE", "--min-anonymity", "anonymous", "--quiet", list});
            ::kill(pid, SIGTERM);
        });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(socks.Address()), std::string::npos) << run.out;
    // The direct requests come from 127.0.0.1, the check's through the proxy from 127.0.0.3.
    const auto count = [&](const std::string& from) {
        std::size_t lines = 0;
        std::istringstream log(judge.err);
        for (std::string line; std::getline(log, line);) {
            lines += line.rfind(from + " \"GET", 0) == 0 ? 1 : 0;
        }
        return lines;
    };
    EXPECT_EQ(count("127.0.0.1"), 1U) << judge.err;
    EXPECT_EQ(count("127.0.0.3"), 1U) << judge.err;
}

// The CLI serves its judge page; a second CLI checks proxies against it and reports what each
// reveals, and a minimum level refuses what hides too little.
TEST_P(CliEngineTest, ServesAJudgeAndReportsWhatEachProxyReveals) {
    Tinyproxy viaHeader("Bind 127.0.0.3\n");
    testing_support::Microsocks socks({}, {}, false, "127.0.0.3");
    ASSERT_TRUE(viaHeader.Started() && socks.Started());
    ASSERT_TRUE(testing_support::WriteCountryDatabase(
        dir_.File("countries.mmdb"), {{"127.0.0.0/24", "DE"}, {"127.0.0.3/32", "JP"}}));
    const std::string list = ListFile({viaHeader.Address(), "socks5://" + socks.Address()});
    const int port = FreeLoopbackPort();
    const std::string judgeUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
    Outcome check;
    Outcome eliteOnly;
    const Outcome judge =
        RunCli({"--serve-judge", "127.0.0.1:" + std::to_string(port)}, [&](pid_t pid) {
            ASSERT_TRUE(testing_support::WaitForListener(port));
            check = RunCli(OnEngine({"--url", judgeUrl, "--feature", "PROXY_VERIFIER_JUDGE",
                                     "--geoip", dir_.File("countries.mmdb"), "--format", "jsonl",
                                     "--ordered", "--quiet", list},
                                    GetParam()));
            eliteOnly = RunCli(OnEngine({"--url", judgeUrl, "--feature", "PROXY_VERIFIER_JUDGE",
                                         "--min-anonymity", "elite", "--quiet", list},
                                        GetParam()));
            ::kill(pid, SIGTERM);
        });
    EXPECT_EQ(judge.exitCode, 0) << judge.err;
    EXPECT_NE(judge.err.find("serving the judge page on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << judge.err;
    // A log line for each request: the runs' direct ones and those through the proxies.
    EXPECT_TRUE(std::regex_search(
        judge.err, std::regex("127\\.0\\.0\\.3 \"GET /\\?pvtoken=[0-9a-f]{16} HTTP/1\\.1\" 200 ")))
        << judge.err;

    EXPECT_EQ(check.exitCode, 0) << check.err;
    std::istringstream lines(check.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line.find(R"("state":"valid")"), std::string::npos) << line;
    EXPECT_NE(
        line.find(
            R"("exit_ip":"127.0.0.3","anonymity":"anonymous","anonymity_by":"headers","country":"JP"})"),
        std::string::npos)
        << line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(
        line.find(
            R"("exit_ip":"127.0.0.3","anonymity":"elite","anonymity_by":"exit_ip","country":"JP"})"),
        std::string::npos)
        << line;

    EXPECT_EQ(eliteOnly.exitCode, 0) << eliteOnly.err;
    EXPECT_TRUE(
        std::regex_match(eliteOnly.out, std::regex("socks5://" + socks.Address() + "----[0-9]+\n")))
        << eliteOnly.out;
}

TEST_F(CliTest, SaysOnceWhenThePageDoesNotAnswerDirectly) {
    // The fixture answers as a proxy would; the page's own address refuses connections.
    const Outcome run = RunCli({"--url", "http://" + refused_ + "/", "--format", "jsonl", "--quiet",
                                ListFile({Address(withFeature_)})});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("the page did not answer a direct request"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find(R"("state":"valid")"), std::string::npos) << run.out;
}

// A minimum level needs a judge's answers: without them every row would fail, so the run is
// refused before it starts, whether the page does not answer or answers as no judge.
TEST_F(CliTest, RefusesAMinimumAnonymityWithoutAJudgePage) {
    for (const std::string& url : {"http://" + refused_ + "/", withFeature_.Url("/")}) {
        const Outcome run = RunCli({"--url", url, "--min-anonymity", "anonymous", "--format",
                                    "jsonl", "--quiet", ListFile({Address(withFeature_)})});
        EXPECT_EQ(run.exitCode, 2) << url;
        EXPECT_NE(run.err.find("--min-anonymity needs a judge page"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << url;
    }
}

TEST_F(CliTest, RefusesBadJudgeAndCountryOptions) {
    const std::string list = ListFile({Address(withFeature_)});
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--min-anonymity", "total", list}, 1, "unknown anonymity level 'total'"},
        {{"--serve-judge", "localhost:80"}, 1, "--serve-judge takes [ADDR:]PORT"},
        {{"--serve-judge", "70000"}, 1, "--serve-judge takes [ADDR:]PORT"},
        {{"--serve-judge", "8080", list}, 1, "--serve-judge takes no list file"},
        {{"--geoip", dir_.File("none.mmdb"), "--quiet", list},
         2,
         "cannot read the country database"},
    };
    for (const Case& c : cases) {
        const Outcome run = RunCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.front();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// The program with its standard input and output as pipes of the test's, read as it writes.
class PipedCli {
public:
    explicit PipedCli(const std::vector<std::string>& arguments) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_ = SpawnCli(arguments, actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~PipedCli() {
        CloseInput();
        if (output_ >= 0) {
            ::close(output_);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PipedCli(const PipedCli&) = delete;
    PipedCli& operator=(const PipedCli&) = delete;

    void Write(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t put = ::write(input_, bytes.data() + sent, bytes.size() - sent);
            ASSERT_GT(put, 0) << "the program stopped reading";
            sent += static_cast<std::size_t>(put);
        }
    }
    void CloseInput() {
        if (input_ >= 0) {
            ::close(std::exchange(input_, -1));
        }
    }
    // Reads standard output until it holds `lines` lines or `limit` has passed.
    std::string ReadLines(std::size_t lines, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) < lines) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd waiting{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char chunk[4096];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            output.append(chunk, static_cast<std::size_t>(got));
        }
        return output;
    }
    // Whether the program is still running.
    bool Running() { return ::waitpid(pid_, &status_, WNOHANG) == 0; }
    int Finish() {
        CloseInput();
        ReadLines(static_cast<std::size_t>(-1), 30s);
        if (::waitpid(pid_, &status_, 0) == pid_ || status_ != -1) {
            pid_ = -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    std::string output;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int status_ = -1;
};

// A list on standard input is checked as it arrives, and each row is written as its check
// ends: the first rows' results come out while the writer still holds the rest back.
TEST_P(CliEngineTest, ChecksAListFromStandardInputAsItArrivesAndStreamsTheRows) {
    PipedCli cli(OnEngine({"--url", withFeature_.Url("/"), "--format", "jsonl", "--quiet", "-"},
                          GetParam()));
    cli.Write(Address(withFeature_) + "\n" + "not a proxy\n" + Address(withoutFeature_) + "\n");
    const std::string early = cli.ReadLines(2);
    EXPECT_EQ(std::count(early.begin(), early.end(), '\n'), 2) << early;
    EXPECT_TRUE(cli.Running()) << "the run ended before its input did";
    cli.Write(refused_ + "\r\n" + Address(withFeature_));
    EXPECT_EQ(cli.Finish(), 0);
    std::multiset<std::string> states;
    std::istringstream lines(cli.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch state;
        ASSERT_TRUE(std::regex_search(line, state, std::regex(R"re("state":"([a-z-]+)")re")))
            << line;
        states.insert(state[1]);
    }
    EXPECT_EQ(states, (std::multiset<std::string>{"valid", "valid", "invalid", "timeout"}));
}

// Rows come out as their checks end, a slow one after those behind it; --ordered holds the
// quick ones back until the slow one before them has ended.
TEST_P(CliEngineTest, RowsComeAsTheirChecksEndOrInTheListsOrder) {
    LoopbackHttpServer slow([](const RecordedRequest&) {
        std::this_thread::sleep_for(700ms);
        return Reply::Page(kFeaturePageUtf8);
    });
    const std::string list =
        ListFile({Address(slow), Address(withFeature_), Address(withFeature_)});
    const auto firstLine = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments{"--url", withFeature_.Url("/"), "--quiet"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.push_back(list);
        const Outcome run = RunCli(OnEngine(arguments, GetParam()));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
        return run.out.substr(0, run.out.find("----"));
    };
    EXPECT_EQ(firstLine({}), Address(withFeature_));
    EXPECT_EQ(firstLine({"--ordered"}), Address(slow));
}

} // namespace
} // namespace pv::cli
