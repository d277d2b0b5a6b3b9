// The source commands through the built program: adding sources and refusing what is none,
// fetching them from a loopback list site, listing what each gave and is worth, removing one
// with its proxies, and a keeper that fetches them on its own.
#include "cli/cli_runner.h"
#include "cli/list_file.h"
#include "pool/sqlite_pool_store.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <csignal>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::RecordedRequest;
using pv::testing_support::Reply;
using pv::testing_support::TempDir;
using pv::testing_support::WaitUntil;

// Splits at each '\n': a trailing newline adds no empty line, empty text gives none, and two
// newlines in a row give an empty string. For example, "a\nb\n" gives {"a", "b"}. When no newline
// is left, find returns npos, substr takes the rest, and start jumps to the end to stop the loop.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Each test gets a fresh temporary directory, a pool file inside it and its own list site.
class SourceCliTest : public testing::Test {
protected:
    TempDir dir_;
    // This depends on dir_ being declared, and so built, before pool_.
    std::string pool_ = dir_.File("pool.db");
    // A list site: a page of lines, a JSON API with a login in its URL, and a failing page.
    LoopbackHttpServer site_{[](const RecordedRequest& request) {
        if (request.requestLine.starts_with("GET /lines ")) {
            // Any conditional request gets 304 with the same ETag, so a second fetch of /lines
            // reports "not modified". The first answer holds two proxies and one line that is
            // none.
            if (!request.Values("If-None-Match").empty()) {
                return Reply::Page("", "ETag: \"a\"\r\n", 304, "Not Modified");
            }
            return Reply::Page("127.0.0.1:1\n127.0.0.1:2\nnot a proxy\n", "ETag: \"a\"\r\n");
        }
        if (request.requestLine.starts_with("GET /api ")) {
            return Reply::Page(R"({"proxies": [{"host": "127.0.0.1", "port": 2},
                                               {"host": "127.0.0.1", "port": 3}]})");
        }
        // Any other path, such as /down, fails with 503.
        return Reply::Page("no", {}, 503, "Service Unavailable");
    }};
};

TEST_F(SourceCliTest, AddsFetchesListsAndRemovesSources) {
    const Outcome lines =
        RunCli({"pool", "source", "add", pool_, site_.Url("/lines"), "--name", "lines"});
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    std::string api = site_.Url("/api");
    api.insert(api.find("://") + 3, "user:secret@");
    ASSERT_EQ(RunCli({"pool", "source", "add", pool_, api, "--every", "1h"}).exitCode, 0);
    ASSERT_EQ(
        RunCli({"pool", "source", "add", pool_, site_.Url("/down"), "--name", "down"}).exitCode, 0);

    const Outcome fetch = RunCli({"pool", "source", "fetch", pool_});
    // One source failing while others succeed gives exit code 2, not 0.
    EXPECT_EQ(fetch.exitCode, 2) << "one source failed";
    const std::vector<std::string> said = Lines(fetch.out);
    ASSERT_EQ(said.size(), 3U) << fetch.out;
    EXPECT_TRUE(said[0].starts_with("127.0.0.1:" + std::to_string(site_.Port()) +
                                    "/api: fetched, 2 proxies (2 new)"))
        << said[0];
    EXPECT_TRUE(said[1].starts_with("down: failed: ")) << said[1];
    EXPECT_NE(said[1].find("503"), std::string::npos) << said[1];
    EXPECT_TRUE(said[2].starts_with("lines: fetched, 2 proxies (1 new)")) << said[2];

    // The stored ETag makes this a conditional request, so the site's 304 adds nothing.
    const Outcome again = RunCli({"pool", "source", "fetch", pool_, "lines"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(again.out.starts_with("lines: not modified, 2 proxies (0 new)")) << again.out;

    const Outcome listed = RunCli({"pool", "list", pool_, "--state", "all"});
    // Proxies are listed in the order they first entered the pool.
    EXPECT_EQ(listed.out, "127.0.0.1:2\n127.0.0.1:3\n127.0.0.1:1\n") << "the API's 2 came first";

    const Outcome json = RunCli({"pool", "source", "list", pool_, "--format", "jsonl"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out.find("secret"), std::string::npos) << "a login is never shown";
    // The rows are keyed by name, so the test does not depend on their order.
    std::map<std::string, nlohmann::json> byName;
    for (const std::string& line : Lines(json.out)) {
        const nlohmann::json source = nlohmann::json::parse(line);
        byName[source["name"]] = source;
    }
    ASSERT_EQ(byName.size(), 3U);
    EXPECT_EQ(byName["lines"]["credited"], 1);
    EXPECT_EQ(byName["lines"]["in_last_fetch"], 2);
    EXPECT_EQ(byName["lines"]["last_fetch"]["http_status"], 304);
    EXPECT_EQ(byName["down"]["state"], "failing");
    EXPECT_NE(byName["down"]["reason"].get<std::string>().find("503"), std::string::npos);
    const std::string apiName = "127.0.0.1:" + std::to_string(site_.Port()) + "/api";
    // The URL comes back without the login it was added with.
    EXPECT_EQ(byName[apiName]["url"], site_.Url("/api"));
    // "--every 1h" is stored as 3600 seconds.
    EXPECT_EQ(byName[apiName]["every_s"], 3600);
    EXPECT_EQ(byName[apiName]["credited"], 2);

    const Outcome text = RunCli({"pool", "source", "list", pool_});
    // The lines source was added without --every and shows the 30-minute default; the CSV below
    // shows it as 1800.
    EXPECT_NE(text.out.find("lines  active  every 30m"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("down  failing"), std::string::npos) << text.out;

    const Outcome removed = RunCli({"pool", "source", "remove", pool_, apiName, "--with-proxies"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    // --with-proxies removes only the source's proxies that no other source lists. The API brought
    // 2 and 3; 2 is also on /lines, so only 3 goes.
    EXPECT_EQ(removed.out, "removed source " + apiName + " and 1 of its proxies\n")
        << "127.0.0.1:2 is listed by another source";
    EXPECT_EQ(RunCli({"pool", "list", pool_, "--state", "all"}).out, "127.0.0.1:2\n127.0.0.1:1\n");
}

TEST_F(SourceCliTest, RefusesWhatIsNoSource) {
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {{"pool", "source", "add", pool_, "ftp://127.0.0.1/list"}, "http:// or https://"},
        {{"pool", "source", "add", pool_, "file:///etc/hosts"}, "http:// or https://"},
        {{"pool", "source", "add", pool_, dir_.File("missing.txt")}, "cannot read"},
        {{"pool", "source", "add", pool_, site_.Url("/lines"), "--every", "30s"}, "1m to 24h"},
        {{"pool", "source", "add", pool_, site_.Url("/lines"), "--via", "not a proxy"}, "--via"},
        {{"pool", "source", "add", pool_, site_.Url("/lines"), "--format", "xml"}, "--format"},
        {{"pool", "source", "add", pool_}, "which source?"},
        {{"pool", "source", "remove", pool_, "nothing"}, "no source named nothing"},
        {{"pool", "source", "fetch", pool_, "nothing"}, "no source named nothing"},
    };
    // A source named x exists before the loop, so every case runs against a pool that has a
    // source, and the duplicate check below has something to clash with.
    ASSERT_EQ(RunCli({"pool", "source", "add", pool_, site_.Url("/lines"), "--name", "x"}).exitCode,
              0);
    for (const Case& c : cases) {
        const Outcome outcome = RunCli(c.arguments);
        // Each failure is labelled with the case's last argument.
        EXPECT_NE(outcome.exitCode, 0) << c.arguments.back();
        EXPECT_NE(outcome.err.find(c.says), std::string::npos)
            << c.arguments.back() << ": " << outcome.err;
    }
    // The same name is refused even with a different URL.
    const Outcome twice =
        RunCli({"pool", "source", "add", pool_, site_.Url("/api"), "--name", "x"});
    EXPECT_NE(twice.exitCode, 0);
    EXPECT_NE(twice.err.find("a source named x already"), std::string::npos) << twice.err;
}

// On Redis, the pool is given by --store (or PROXY_VERIFIER_STORE): the one name left is the
// source's.
TEST_F(SourceCliTest, SourcesOfAPoolOnRedisTakeTheStoreByOption) {
    testing_support::RedisServer redis;
    ASSERT_TRUE(redis.Started());
    // The "/3" path selects Redis database 3.
    const std::string store = redis.Url() + "/3";
    const Outcome added = RunCli({"pool", "source", "add", "--store", store, site_.Url("/lines"),
                                  "--name", "lines", "--min-yield", "2.5"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const Outcome fetched = RunCli({"pool", "source", "fetch", "--store", store, "lines"});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
    // On a fresh store, both proxies of /lines are new.
    EXPECT_TRUE(fetched.out.starts_with("lines: fetched, 2 proxies (2 new)")) << fetched.out;
    EXPECT_EQ(RunCli({"pool", "list", "--store", store, "--state", "all"}).out,
              "127.0.0.1:1\n127.0.0.1:2\n");
    const Outcome csv = RunCli({"pool", "source", "list", "--store", store, "--format", "csv"});
    const std::vector<std::string> rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 2U) << csv.out;
    EXPECT_TRUE(rows[0].starts_with("name,url,every_s,protocol,via,format,min_yield,state,"))
        << rows[0];
    // The columns are every_s at the 1800 default, then empty protocol, via and format, then the
    // given min_yield of 2.5, then state active.
    EXPECT_TRUE(rows[1].starts_with("lines," + site_.Url("/lines") + ",1800,,,,2.5,active,"))
        << rows[1];
    const Outcome removed =
        RunCli({"pool", "source", "remove", "--store", store, "lines", "--with-proxies"});
    // No other source lists either proxy, so both are removed with the source.
    EXPECT_EQ(removed.out, "removed source lines and 2 of its proxies\n") << removed.err;
    EXPECT_EQ(RunCli({"pool", "list", "--store", store, "--state", "all"}).out, "");
}

// The keeper fetches a source added while it runs and checks what it brought first: the page
// server stands in for a proxy that fetches the page.
TEST_F(SourceCliTest, AKeeperFetchesItsSourcesAndChecksWhatTheyBring) {
    // Every request gets the feature page, so a check through this server as a proxy finds the
    // feature.
    LoopbackHttpServer page(
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); });
    const std::string proxy = "127.0.0.1:" + std::to_string(page.Port());
    // The list names the page server as its only proxy.
    LoopbackHttpServer list([&](const RecordedRequest&) { return Reply::Page(proxy + "\n"); });
    // The pool starts with another proxy, so the wait below ends only when the live list is
    // exactly the source's proxy.
    ASSERT_EQ(RunCli({"pool", "add", pool_, WriteListFile(dir_, {"127.0.0.1:9"})}).exitCode, 0);
    // The callback runs while the keeper runs and gets its pid. The source is added only after the
    // keeper has started, and SIGINT is expected to end it with exit code 0.
    const Outcome keep = RunCli(
        {"keep", pool_, "--url", page.Url(), "--connect-timeout", "500", "--verify-timeout", "1000",
         "--quiet"},
        [&](pid_t pid) {
            ASSERT_EQ(RunCli({"pool", "source", "add", pool_, list.Url("/list")}).exitCode, 0);
            EXPECT_TRUE(WaitUntil([&] {
                return RunCli({"pool", "list", pool_}).out == proxy + "\n";
            })) << "the proxy the source brought is checked and live";
            ::kill(pid, SIGINT);
        });
    EXPECT_EQ(keep.exitCode, 0) << keep.err;
    const Outcome sources = RunCli({"pool", "source", "list", pool_, "--format", "jsonl"});
    // With one source, the output is a single JSON line.
    const nlohmann::json source = nlohmann::json::parse(sources.out);
    EXPECT_EQ(source["credited"], 1);
    EXPECT_EQ(source["live_now"], 1);
    // With 1 proxy credited and 1 live, the yield is 100 percent.
    EXPECT_EQ(source["yield_percent"], 100.0);
    EXPECT_EQ(source["last_fetch"]["outcome"], "fetched");
}

} // namespace
} // namespace pv::cli
