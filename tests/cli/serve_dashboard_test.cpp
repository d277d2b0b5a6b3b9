// The dashboard in a real browser: keep serves a pool with a source, a ban and gateway traffic,
// headless Chromium loads the page, and every panel holds the pool's numbers, in English and
// in Chinese.
#include "cli/gateway_fixture.h"
#include "support/proxy_servers.h"

#include <nlohmann/json.hpp>
#include <regex>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using testing_support::FreeLoopbackPort;
using testing_support::WaitUntil;
using testing_support::WriteBytes;

// The page as the browser left it once its scripts ran, in `language`.
std::string RenderedPage(int port, const std::string& language) {
    // The browser runs the page's scripts for up to 5000 ms of virtual time before dumping the
    // DOM. The language goes both to the interface and to Accept-Language, so the page can pick
    // its translation from either. Stderr is dropped, so only the markup is returned.
    return Shell("chromium --headless --no-sandbox --disable-gpu --lang=" + language +
                 " --accept-lang=" + language +
                 " --virtual-time-budget=5000 --dump-dom http://127.0.0.1:" + std::to_string(port) +
                 "/ 2>/dev/null")
        .out;
}

// The cells of the row `key` of the panel `panel`, each cell's text; empty without the row.
std::vector<std::string> RowOf(const std::string& page, const std::string& panel,
                               const std::string& key) {
    const std::size_t start = page.find("id=\"panel-" + panel + "\"");
    if (start == std::string::npos) {
        return {};
    }
    // Without a closing section tag, find returns npos, and npos minus start is so large that
    // substr takes the rest of the page.
    const std::string section = page.substr(start, page.find("</section>", start) - start);
    std::smatch row;
    // The key goes into the pattern as is, so callers escape regex characters themselves, as the
    // bans check does with shop\\.example. The lazy group stops at the first closing row tag.
    if (!std::regex_search(section, row, std::regex("<tr data-key=\"" + key + "\">(.*?)</tr>"))) {
        return {};
    }
    std::vector<std::string> cells;
    const std::string inside = row[1].str();
    // Only cells that hold plain text match. A cell with a nested tag, such as a span, is skipped
    // rather than returned empty.
    const std::regex cell("<td[^>]*>([^<]*)</td>");
    for (auto it = std::sregex_iterator(inside.begin(), inside.end(), cell);
         it != std::sregex_iterator(); ++it) {
        cells.push_back((*it)[1].str());
    }
    return cells;
}

nlohmann::json ApiJson(int port, const std::string& path) {
    // With exceptions off, output that is not JSON parses to a discarded value whose is_object is
    // false. An empty reply while the server is still starting therefore just makes WaitUntil poll
    // again.
    return nlohmann::json::parse(
        Shell("curl -sS 'http://127.0.0.1:" + std::to_string(port) + path + "'").out, nullptr,
        false);
}

TEST_F(GatewayTest, TheDashboardShowsEveryPanelWithThePoolsNumbersInBothLanguages) {
    testing_support::Squid squid;
    ASSERT_TRUE(squid.Started());
    // The live proxy comes from a source; the dead one is added by hand.
    WriteBytes(dir_.File("source.txt"), squid.Address() + "\n");
    // Nothing listens on a freshly freed loopback port, so checks find this proxy dead. The
    // source's squid becomes the one live proxy.
    const std::string dead = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    WriteBytes(dir_.File("list.txt"), dead + "\n");
    ASSERT_EQ(RunCli({"pool", "add", pool_, dir_.File("list.txt")}).exitCode, 0);
    ASSERT_EQ(RunCli({"pool", "source", "add", pool_, dir_.File("source.txt"), "--name", "lists"})
                  .exitCode,
              0);
    const int api = FreeLoopbackPort();
    const int gateway = FreeLoopbackPort();
    std::string english;
    std::string chinese;
    const Outcome keep = RunCli(
        Keep({"--api", std::to_string(api), "--gateway", std::to_string(gateway)}), [&](pid_t pid) {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    // The first check cycle must have ended, with last_cycle set and one proxy in
                    // each state, before any traffic is sent.
                    const nlohmann::json stats = ApiJson(api, "/stats");
                    return stats.is_object() && stats["states"]["live"] == 1 &&
                           stats["states"]["dead"] == 1 && !stats["last_cycle"].is_null();
                },
                30s));
            for (int i = 0; i < 3; ++i) {
                Fetch("-x http://127.0.0.1:" + std::to_string(gateway));
            }
            // The ban is reported against the live proxy for shop.example. The bans panel later
            // shows it as one row with a count of 1.
            Shell("curl -sS -X POST -d '{\"proxy\": \"" + squid.Address() +
                  "\", \"host\": \"shop.example\", \"banned\": true}' http://127.0.0.1:" +
                  std::to_string(api) + "/report");
            // The traffic reaches the store, and the week its first cycle.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    // The gateway's three requests must reach the per-upstream figures, and the
                    // history must hold at least one cycle. Otherwise the rendered page could show
                    // zeros or an empty chart.
                    const nlohmann::json stats = ApiJson(api, "/stats?upstreams=1");
                    const nlohmann::json data = ApiJson(api, "/dashboard/data");
                    return stats.is_object() && stats["upstreams"].size() == 1 &&
                           stats["upstreams"][0]["requests"] == 3 && data.is_object() &&
                           !data["history"].empty();
                },
                20s));
            // Both renders happen while keep is still serving. SIGTERM comes only after them, and
            // a clean stop still has to exit with 0.
            english = RenderedPage(api, "en-US");
            chinese = RenderedPage(api, "zh-CN");
            ::kill(pid, SIGTERM);
        });
    EXPECT_EQ(keep.exitCode, 0) << keep.err;

    // Without this marker the page never finished loading its data, and every check below would be
    // meaningless, so this one stops the test.
    ASSERT_NE(english.find("data-loaded=\"yes\""), std::string::npos) << english;
    EXPECT_NE(english.find("data-key=\"live\"><span class=\"number\">1</span>"), std::string::npos);
    EXPECT_NE(english.find("data-key=\"dead\"><span class=\"number\">1</span>"), std::string::npos);
    using Cells = std::vector<std::string>;
    EXPECT_EQ(RowOf(english, "history", "live"), Cells{"1"});
    EXPECT_EQ(RowOf(english, "history", "dead"), Cells{"1"});
    EXPECT_EQ(RowOf(english, "uptime", "99-100"), Cells{"1"});
    // The key is matched as it appears in the dumped markup, where < is written as &lt;.
    EXPECT_EQ(RowOf(english, "delay", "&lt;100"), Cells{"1"});
    EXPECT_EQ(RowOf(english, "protocol", "http"), Cells{"1"});
    EXPECT_EQ(RowOf(english, "country", "unknown"), Cells{"1"});
    EXPECT_EQ(RowOf(english, "anonymity", "unknown"), Cells{"1"});
    // Its state and live proxies now (what it found and its yield are figures up to a minute
    // old).
    const Cells source = RowOf(english, "sources", "lists");
    // The size is asserted before indexing, so a missing row ends the test instead of reading out
    // of range.
    ASSERT_EQ(source.size(), 4U) << english;
    EXPECT_EQ(source[0], "active");
    EXPECT_EQ(source[1], "1");
    EXPECT_EQ(RowOf(english, "bans", "shop\\.example"), Cells{"1"});
    EXPECT_EQ(RowOf(english, "gateway", "requests"), Cells{"3"});
    EXPECT_EQ(RowOf(english, "gateway", "failures"), Cells{"0"});
    const Cells upstream = RowOf(english, "upstreams", squid.Address());
    // Six cells, of which the first three are state, requests and failures: 3 requests and 0
    // failures, matching the loop above.
    ASSERT_EQ(upstream.size(), 6U) << english;
    EXPECT_EQ(upstream[0], "live");
    EXPECT_EQ(upstream[1], "3");
    EXPECT_EQ(upstream[2], "0");

    ASSERT_NE(chinese.find("data-loaded=\"yes\""), std::string::npos) << chinese;
    EXPECT_NE(chinese.find("<title>代理验证器</title>"), std::string::npos);
    EXPECT_NE(chinese.find("各状态代理数（近 7 天）"), std::string::npos);
    EXPECT_EQ(RowOf(chinese, "protocol", "http"), Cells{"1"});
    // at(0) throws on a missing row, which gtest reports as a failure, where indexing would be
    // undefined.
    EXPECT_EQ(RowOf(chinese, "upstreams", squid.Address()).at(0), "可用");
}

TEST_F(GatewayTest, TheDashboardAsksForTheApiKeyAndItsFilesNeedNone) {
    WriteBytes(dir_.File("list.txt"), "127.0.0.1:1\n");
    ASSERT_EQ(RunCli({"pool", "add", pool_, dir_.File("list.txt")}).exitCode, 0);
    WriteBytes(dir_.File("key"), "secret-key\n");
    const int api = FreeLoopbackPort();
    std::string page;
    const Outcome serve = RunCli(
        {"serve", pool_, "--api", std::to_string(api), "--api-key-file", dir_.File("key")},
        [&](pid_t pid) {
            // Any JSON answer counts, even an error for the missing key, because this only waits
            // for the server to come up.
            ASSERT_TRUE(WaitUntil([&] { return ApiJson(api, "/health").is_object(); }, 5s));
            // Each static file must be served without any Authorization header.
            for (const std::string file : {"/", "/dashboard.js", "/dashboard.css", "/chart.js"}) {
                EXPECT_EQ(Shell("curl -sS -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                                std::to_string(api) + file)
                              .out,
                          "200")
                    << file;
            }
            EXPECT_EQ(ApiJson(api, "/stats")["error"],
                      "this API needs its key: Authorization: Bearer KEY");
            page = RenderedPage(api, "en-US");
            ::kill(pid, SIGTERM);
        });
    EXPECT_EQ(serve.exitCode, 0) << serve.err;
    // The form that asks for the key shows; no figure does.
    EXPECT_NE(page.find("<form id=\"key-form\">"), std::string::npos) << page;
    // Without the key the page fetches no figures, so the marker is never set.
    EXPECT_EQ(page.find("data-loaded"), std::string::npos);
}

} // namespace
} // namespace pv::cli
