// The Kubernetes shape of a shared pool in deploy/, read as Kubernetes reads it and its pods'
// commands run as written on this machine: a Job adds the list, keepers of a StatefulSet each
// check their shard, and a Deployment serves the live ones, all around one loopback Redis.
#include "cli/shell_command.h"
#include "pool/open_pool_store.h"
#include "support/child_process.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/redis_server.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;
using testing_support::FreeLoopbackPort;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::RedisServer;
using testing_support::Reply;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteBytes;

// What the file holds, as Kubernetes would take it: each kind's parts that matter here.
json ReadManifest() {
    // Runs a Python script over the manifest with PyYAML and prints one JSON object. Documents are
    // keyed by their kind, so a later document of the same kind replaces an earlier one. Only the
    // first container or init container of each pod template is read, and only its first argument,
    // which is the script that sh -c runs. An env entry maps to its value, or to its valueFrom
    // object when it has no value.
    const Ran read = Shell(
        "python3 -c '\n"
        "import json, sys, yaml\n"
        "docs = {d[\"kind\"]: d for d in yaml.safe_load_all(open(sys.argv[1]))}\n"
        "def pod(kind): return docs[kind][\"spec\"][\"template\"][\"spec\"]\n"
        "def env(c): return {e[\"name\"]: e.get(\"value\", e.get(\"valueFrom\")) for e in "
        "c[\"env\"]}\n"
        "def part(c): return {\"env\": env(c), \"command\": c[\"command\"], \"args\": "
        "c[\"args\"][0], \"mounts\": [m[\"mountPath\"] for m in c.get(\"volumeMounts\", [])]}\n"
        "serve = pod(\"Deployment\")[\"containers\"][0]\n"
        "print(json.dumps({\n"
        "  \"secret\": docs[\"Secret\"][\"metadata\"][\"name\"],\n"
        "  \"secretKeys\": list(docs[\"Secret\"][\"stringData\"]),\n"
        "  \"add\": part(pod(\"Job\")[\"containers\"][0]),\n"
        "  \"replicas\": docs[\"StatefulSet\"][\"spec\"][\"replicas\"],\n"
        "  \"keep\": part(pod(\"StatefulSet\")[\"containers\"][0]),\n"
        "  \"keepWait\": part(pod(\"StatefulSet\")[\"initContainers\"][0]),\n"
        "  \"serve\": part(serve),\n"
        "  \"serveWait\": part(pod(\"Deployment\")[\"initContainers\"][0]),\n"
        "  \"serveKeys\": pod(\"Deployment\")[\"volumes\"][0][\"secret\"][\"secretName\"],\n"
        "  \"servePorts\": {p[\"name\"]: p[\"containerPort\"] for p in serve[\"ports\"]},\n"
        "  \"podLabels\": docs[\"Deployment\"][\"spec\"][\"template\"][\"metadata\"][\"labels\"],\n"
        "  \"selector\": docs[\"Service\"][\"spec\"][\"selector\"],\n"
        "  \"targets\": [p[\"targetPort\"] for p in docs[\"Service\"][\"spec\"][\"ports\"]]}))\n"
        "' " PV_SOURCE_DIR "/deploy/kubernetes/proxy-verifier-pool.yaml");
    // The helper returns a value, so this records a failure instead of asserting.
    EXPECT_TRUE(read.ok) << read.out;
    // With exceptions off, bad output parses to a discarded value, so the caller's is_object check
    // is what stops the test.
    return json::parse(read.out, nullptr, false);
}

// Swaps only the first occurrence of from. If from is missing, it records a failure and returns
// the text unchanged, so later steps run against the unedited command.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(DeployPoolTest, TheManifestsPodsKeepAndServeOnePoolOnRedis) {
    const json manifest = ReadManifest();
    ASSERT_TRUE(manifest.is_object());
    // Every pod finds the store in the Secret, where a user's Redis URL goes.
    EXPECT_EQ(manifest["secretKeys"], json::array({"url"}));
    // The exact valueFrom shape the Python env() yields for a Secret reference: the Secret's own
    // name and its url key.
    const json store = {{"secretKeyRef", {{"name", manifest["secret"]}, {"key", "url"}}}};
    for (const char* pod : {"add", "keep", "keepWait", "serve", "serveWait"}) {
        EXPECT_EQ(manifest[pod]["env"]["PROXY_VERIFIER_STORE"], store) << pod;
        EXPECT_EQ(manifest[pod]["command"], json::array({"sh", "-c"})) << pod;
        // The store URL must reach each container only through the environment, never inside its
        // sh -c script.
        EXPECT_EQ(manifest[pod]["args"].get<std::string>().find("redis://"), std::string::npos)
            << pod << ": the URL stays out of the process list";
    }
    const int replicas = manifest["replicas"];
    // Manifest env values are strings, so the replica count is compared as text; three replicas
    // must give SHARD_COUNT "3".
    EXPECT_EQ(manifest["keep"]["env"]["SHARD_COUNT"], std::to_string(replicas));
    EXPECT_EQ(manifest["selector"], manifest["podLabels"]) << "the Service finds the servers";
    for (const json& target : manifest["targets"]) {
        // Each Service targetPort is looked up as a port name on the serving container.
        EXPECT_TRUE(manifest["servePorts"].contains(target)) << target;
    }

    // The pods' commands, as written, around a loopback Redis and loopback proxies.
    TempDir dir;
    RedisServer redis;
    ASSERT_TRUE(redis.Started());
    LoopbackHttpServer page{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
    std::vector<std::unique_ptr<LoopbackHttpServer>> proxies;
    std::string list;
    // Every third proxy (i = 2, 5, 8, 11) serves "plain" without the feature, leaving 8 of the 12
    // live. That 8 is the line count the API wait below expects.
    for (int i = 0; i < 12; ++i) {
        proxies.push_back(std::make_unique<LoopbackHttpServer>([i](const RecordedRequest&) {
            return i % 3 == 2 ? Reply::Page("plain")
                              : Reply::Page(testing_support::kFeaturePageUtf8);
        }));
        list += "127.0.0.1:" + std::to_string(proxies.back()->Port()) + "\n";
    }
    WriteBytes(dir.File("proxies.txt"), list);
    std::filesystem::create_directories(dir.File("bin"));
    // The pod scripts call proxy-verifier-cli by bare name, as in the image, so the built binary
    // is linked in and put first on PATH.
    std::filesystem::create_symlink(PV_CLI_PATH, dir.File("bin/proxy-verifier-cli"));
    const std::string path = dir.File("bin") + ":" + std::getenv("PATH");
    // Writing each command to a file and running it with sh keeps the manifest's script free of a
    // second round of shell quoting.
    const auto script = [&](const std::string& name, const std::string& command) {
        WriteBytes(dir.File(name), command + "\n");
        return dir.File(name);
    };
    // Held for the rest of the test, so every shell and child process started below inherits the
    // store URL and PATH.
    const ScopedEnvironment everyPod({{"PROXY_VERIFIER_STORE", redis.Url()}, {"PATH", path}});

    const std::string addMount = manifest["add"]["mounts"][0];
    // The add Job's list path under its mount is pointed at the local list file.
    const Ran added =
        Shell("sh " + script("add.sh", Replaced(manifest["add"]["args"], addMount + "/proxies.txt",
                                                dir.File("proxies.txt"))));
    ASSERT_TRUE(added.ok) << added.out;
    EXPECT_NE(added.out.find("added 12"), std::string::npos) << added.out;
    for (const char* wait : {"keepWait", "serveWait"}) {
        // The two init containers' scripts share wait.sh, which is overwritten for each. timeout
        // 20 makes a wait that never ends fail instead of hanging.
        EXPECT_TRUE(Shell("timeout 20 sh " + script("wait.sh", manifest[wait]["args"])).ok)
            << "the pool is there: " << wait << " ends";
    }

    std::vector<std::unique_ptr<ChildProcess>> keepers;
    const std::string keep = script("keep.sh", manifest["keep"]["args"]);
    for (int index = 0; index < replicas; ++index) {
        // Each keeper gets a StatefulSet-style hostname ending in its ordinal, for example
        // proxy-verifier-keeper-0. The environment is restored after the child is started, and the
        // child keeps its copy.
        const ScopedEnvironment pod({{"HOSTNAME", "proxy-verifier-keeper-" + std::to_string(index)},
                                     {"SHARD_COUNT", std::to_string(replicas)},
                                     {"VERIFY_URL", page.Url()},
                                     {"VERIFY_FEATURE", testing_support::kFeatureUtf8}});
        keepers.push_back(
            std::make_unique<ChildProcess>(std::vector<std::string>{"sh", keep}, dir.File(""),
                                           dir.File("keeper" + std::to_string(index) + ".log")));
    }
    const auto pool = pool::OpenPoolStore(redis.Url(), pool::StoreAccess::kRead);
    // Passes once all 12 records count as checked since time 0, within 30 seconds.
    EXPECT_TRUE(WaitUntil([&] { return pool->CheckedSince(0) == 12; }, 30s));
    for (auto& keeper : keepers) {
        // Keepers stay up after their first pass, so an exited keeper counts as a failure.
        EXPECT_TRUE(keeper->Running()) << "each keeper keeps its shard";
    }
    pool::ListFilter every;
    // Clearing the state filter lists records in every state, dead ones included.
    every.state.reset();
    int checks = 0;
    for (const pool::PoolRecord& record : pool->List(every, WallNowMs())) {
        checks += record.uptime.Checks(pool::UptimeRings::kHour, WallNowMs());
    }
    // The hourly checks summed over all records must be exactly 12. A proxy checked by two shards
    // would push the sum above 12.
    EXPECT_EQ(checks, 12) << "each proxy checked by one keeper";

    const std::string keysMount = manifest["serve"]["mounts"][0];
    std::filesystem::create_directories(dir.File("keys"));
    // The key and login written here are the ones the curl calls below send.
    WriteBytes(dir.File("keys/api-key"), "k3y\n");
    WriteBytes(dir.File("keys/gateway-logins"), "client:pw\n");
    const int api = FreeLoopbackPort();
    const int gateway = FreeLoopbackPort();
    std::string serve = manifest["serve"]["args"];
    serve = Replaced(serve, "0.0.0.0:" + std::to_string(manifest["servePorts"]["api"].get<int>()),
                     "127.0.0.1:" + std::to_string(api));
    serve =
        Replaced(serve, "0.0.0.0:" + std::to_string(manifest["servePorts"]["gateway"].get<int>()),
                 "127.0.0.1:" + std::to_string(gateway));
    // Unlike Replaced, this swaps every occurrence of the mount path, so each key file the script
    // reads resolves under the local keys directory.
    serve = std::regex_replace(serve, std::regex(keysMount + "/"), dir.File("keys") + "/");
    ChildProcess server({"sh", script("serve.sh", serve)}, dir.File(""), dir.File("serve.log"));
    // Declared outside the wait so the last response can be printed if the wait fails.
    Ran live;
    EXPECT_TRUE(WaitUntil(
        [&] {
            live = Shell("curl -sS --max-time 5 -H 'Authorization: Bearer k3y' "
                         "'http://127.0.0.1:" +
                         std::to_string(api) + "/proxies?format=txt'");
            // Done once the text list has exactly the 8 live proxies, one per line.
            return std::count(live.out.begin(), live.out.end(), '\n') == 8;
        },
        20s))
        << live.out;
    const Ran through =
        Shell("curl -sS --max-time 5 -x http://client:pw@127.0.0.1:" + std::to_string(gateway) +
              " " + page.Url());
    EXPECT_NE(through.out.find(testing_support::kFeatureUtf8), std::string::npos) << through.out;
}

} // namespace
} // namespace pv::cli
