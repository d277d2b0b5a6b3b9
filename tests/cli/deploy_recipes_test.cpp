// The recipes for many machines in deploy/, run as written on this machine against loopback
// proxies: each must check what one copy of the command line checks, each row once.
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::RefusingLoopbackPort;
using testing_support::Reply;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
using testing_support::WriteBytes;

struct Ran {
    int exitCode = -1;
    std::string out;
};

// Runs a shell command; its standard error goes to the test's log.
Ran Shell(const std::string& command) {
    Ran ran;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return ran;
    }
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        ran.out.append(chunk, got);
    }
    const int status = ::pclose(pipe);
    ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::string Quoted(const std::string& text) {
    return "'" + std::regex_replace(text, std::regex("'"), "'\\''") + "'";
}

// JSON lines as a set, each row's delay left out: it differs from run to run.
std::multiset<std::string> RowsOf(const std::string& jsonLines) {
    std::multiset<std::string> rows;
    std::istringstream lines(jsonLines);
    for (std::string line; std::getline(lines, line);) {
        rows.insert(std::regex_replace(line, std::regex(R"("delay":[0-9]+)"), "\"delay\":N"));
    }
    return rows;
}

class DeployRecipesTest : public testing::Test {
protected:
    DeployRecipesTest() {
        const std::string refused = "127.0.0.1:" + std::to_string(refusing_.Port());
        std::string list;
        for (int i = 0; i < 12; ++i) {
            list += (i % 3 == 0   ? Address(withFeature_)
                     : i % 3 == 1 ? Address(withoutFeature_)
                                  : refused) +
                    "\r\n" + (i % 4 == 0 ? "not a proxy\r\n" : "");
        }
        WriteBytes(ListPath(), list);
    }
    static std::string Address(const LoopbackHttpServer& server) {
        return "127.0.0.1:" + std::to_string(server.Port());
    }
    std::string ListPath() const { return dir_.File("proxies.txt"); }
    std::string Url() const { return withFeature_.Url("/"); }
    // What one copy of the command line writes for the list.
    std::multiset<std::string> OneCopy() {
        const Ran ran = Shell(std::string(PV_CLI_PATH) + " --url " + Quoted(Url()) +
                              " --format jsonl --quiet " + Quoted(ListPath()));
        EXPECT_EQ(ran.exitCode, 0);
        return RowsOf(ran.out);
    }

    TempDir dir_;
    LoopbackHttpServer withFeature_{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
    LoopbackHttpServer withoutFeature_{[](const RecordedRequest&) { return Reply::Page("plain"); }};
    RefusingLoopbackPort refusing_;
};

// GNU parallel splits the list into blocks for three local jobs ("3/:"), as it would for
// three hosts.
TEST_F(DeployRecipesTest, GnuParallelOverJobsChecksWhatOneCopyChecks) {
    const std::multiset<std::string> one = OneCopy();
    ASSERT_EQ(one.size(), 12u);
    const ScopedEnvironment environment({{"PROXY_VERIFIER_CLI", PV_CLI_PATH}, {"BLOCK", "80"}});
    const Ran ran = Shell("bash " PV_SOURCE_DIR "/deploy/parallel/check-on-hosts.sh " +
                          Quoted(ListPath()) + " 3/: --url " + Quoted(Url()) + " --format jsonl");
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(RowsOf(ran.out), one);
}

// The Indexed Job's container command (the Job's settings and its pod's are found as the
// blocks that hold the template and the containers), run once per index with the Job's own
// environment (the page and feature pointed at loopback), the list where the Job mounts it.
TEST_F(DeployRecipesTest, TheKubernetesIndexedJobsPodsCheckWhatOneCopyChecks) {
    const Ran job = Shell(
        "python3 -c " +
        Quoted("import json, sys, yaml\n"
               "job = yaml.safe_load(open(sys.argv[1]))\n"
               "def holding(node, key):\n"
               "    return next(v for v in node.values() if isinstance(v, dict) and key in v)\n"
               "body = holding(job, 'template')\n"
               "container = holding(body['template'], 'containers')['containers'][0]\n"
               "print(json.dumps([job['kind'], body['completionMode'], body['completions'],\n"
               "    body['parallelism'], {e['name']: e['value'] for e in container['env']},\n"
               "    container['command'], container['args'][0],\n"
               "    container['volumeMounts'][0]['mountPath']]))\n") +
        " " PV_SOURCE_DIR "/deploy/kubernetes/proxy-verifier-job.yaml");
    ASSERT_EQ(job.exitCode, 0);
    const std::string printed = job.out.substr(0, job.out.find_last_not_of('\n') + 1);
    std::smatch parts;
    ASSERT_TRUE(std::regex_search(
        printed, parts,
        std::regex(
            R"re(^\["Job", "Indexed", ([0-9]+), ([0-9]+), \{"SHARD_COUNT": "([0-9]+)".*\["sh", "-c"\], "(.*)", "([^"]+)"\]$)re")))
        << job.out;
    const int completions = std::stoi(parts[1]);
    EXPECT_EQ(std::stoi(parts[2]), completions);
    EXPECT_EQ(std::stoi(parts[3]), completions) << "SHARD_COUNT must equal completions";
    std::string command = std::regex_replace(parts[4].str(), std::regex(R"(\\")"), "\"");
    const std::string mounted = parts[5].str() + "/proxies.txt";
    ASSERT_NE(command.find(mounted), std::string::npos) << command;
    command.replace(command.find(mounted), mounted.size(), ListPath());
    WriteBytes(dir_.File("pod.sh"), command + "\n");
    // The image's proxy-verifier-cli is the one built here.
    std::filesystem::create_directories(dir_.File("bin"));
    std::filesystem::create_symlink(PV_CLI_PATH, dir_.File("bin/proxy-verifier-cli"));

    const std::multiset<std::string> one = OneCopy();
    std::multiset<std::string> pods;
    for (int index = 0; index < completions; ++index) {
        const ScopedEnvironment environment(
            {{"JOB_COMPLETION_INDEX", std::to_string(index)},
             {"SHARD_COUNT", std::to_string(completions)},
             {"VERIFY_URL", Url()},
             {"VERIFY_FEATURE", testing_support::kFeatureUtf8},
             {"PATH", dir_.File("bin") + ":" + std::getenv("PATH")}});
        const Ran pod = Shell("sh " + Quoted(dir_.File("pod.sh")));
        EXPECT_EQ(pod.exitCode, 0) << "pod " << index;
        const std::multiset<std::string> part = RowsOf(pod.out);
        pods.insert(part.begin(), part.end());
    }
    EXPECT_EQ(pods, one);
}

} // namespace
} // namespace pv::cli
