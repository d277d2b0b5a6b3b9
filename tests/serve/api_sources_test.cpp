// What the API tells of a pool's sources: each with its last fetch and worth, the counts in
// /stats, and the live proxies a source found first, read from a real pool.
#include "pool/open_pool_store.h"
#include "serve/api_answers.h"
#include "server/http_head.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;

class ApiSourcesTest : public testing::Test {
protected:
    ApiSourcesTest() {
        const std::int64_t lists = AddSource("lists", "http://user:secret@127.0.0.1:1/a.txt");
        const std::int64_t down = AddSource("down", "http://127.0.0.1:1/down");
        Fetched(lists, {"127.0.0.1:1", "127.0.0.1:2"});
        pool::SourceFetch failed;
        failed.atMs = kNow;
        failed.why = "answered 503 Service Unavailable";
        failed.httpStatus = 503;
        store_->RecordSourceFetch(
            down, failed, {}, pool::SourceStanding{.failures = 1, .dueAtMs = kNow, .disabled = {}});
        store_->Add(std::vector<pool::PoolProxy>{*pool::PoolProxyOfLine("127.0.0.1:3")}, kNow);
        // All three live.
        std::vector<pool::ProxyUpdate> updates;
        for (const pool::DueProxy& due : store_->Due(kNow, 10)) {
            pool::ProxyUpdate update;
            update.id = due.id;
            update.checkedAtMs = kNow;
            update.success = true;
            update.delayMs = 100;
            update.standing.state = pool::PoolState::kLive;
            update.dueAtMs = kNow + 60000;
            update.uptime.Record(kNow, true);
            updates.push_back(update);
        }
        store_->Write(updates);
        live_ = ReadLiveSet(*store_, kNow);
    }

    std::int64_t AddSource(const std::string& name, const std::string& url) {
        pool::SourceSettings settings;
        settings.name = name;
        settings.location = url;
        return store_->AddSource(settings, kNow);
    }

    void Fetched(std::int64_t source, const std::vector<std::string>& lines) {
        pool::SourceFetch fetch;
        fetch.atMs = kNow;
        fetch.outcome = pool::SourceOutcome::kFetched;
        fetch.httpStatus = 200;
        std::vector<pool::PoolProxy> proxies;
        for (const std::string& line : lines) {
            proxies.push_back(*pool::PoolProxyOfLine(line));
        }
        store_->RecordSourceFetch(
            source, fetch, proxies,
            pool::SourceStanding{.failures = 0, .dueAtMs = kNow, .disabled = {}});
    }

    ApiAnswer Get(const std::string& target) {
        const server::RequestHead request{
            .method = "GET", .target = target, .version = "HTTP/1.1", .headers = {}};
        return AnswerApiRequest(request, {},
                                ApiContext{.live = live_,
                                           .nowMs = kNow,
                                           .random = random_,
                                           .record = record_,
                                           .bans = bans_,
                                           .storeError = {},
                                           .stale = false,
                                           .staleReason = {}});
    }

    testing_support::TempDir dir_;
    std::unique_ptr<pool::PoolStore> store_ =
        pool::OpenPoolStore(dir_.File("pool.db"), pool::StoreAccess::kAdd);
    LiveSet live_;
    std::mt19937_64 random_{7};
    BanBook bans_{pool::BanSettings{}};
    std::function<bool(pool::ServedResult)> record_ = [](pool::ServedResult) { return true; };
};

TEST_F(ApiSourcesTest, SourcesAreListedWithTheirLastFetchAndWorthAndNoLogin) {
    const ApiAnswer answer = Get("/sources");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body.find("secret"), std::string::npos);
    const nlohmann::json json = nlohmann::json::parse(answer.body);
    ASSERT_EQ(json["count"], 2);
    const nlohmann::json& down = json["sources"][0];
    EXPECT_EQ(down["name"], "down");
    EXPECT_EQ(down["state"], "failing");
    EXPECT_EQ(down["reason"], "answered 503 Service Unavailable");
    EXPECT_EQ(down["last_fetch"]["http_status"], 503);
    const nlohmann::json& lists = json["sources"][1];
    EXPECT_EQ(lists["url"], "http://127.0.0.1:1/a.txt");
    EXPECT_EQ(lists["credited"], 2);
    EXPECT_EQ(lists["live_now"], 2);
    EXPECT_EQ(lists["yield_percent"], 100.0);
    EXPECT_EQ(lists["in_last_fetch"], 2);
}

TEST_F(ApiSourcesTest, StatsCountSourcesAndTheLiveProxiesEachFoundFirst) {
    const nlohmann::json stats = nlohmann::json::parse(Get("/stats").body);
    EXPECT_EQ(stats["live_by_source"], (nlohmann::json{{"lists", 2}}));
    EXPECT_EQ(stats["sources"], (nlohmann::json{{"active", 1}, {"disabled", 0}, {"failing", 1}}));
}

TEST_F(ApiSourcesTest, ProxiesCanBeAskedForBySourceAndAnUnknownSourceIsRefused) {
    EXPECT_EQ(Get("/proxies?format=txt&source=lists").body,
              "http://127.0.0.1:1\nhttp://127.0.0.1:2\n");
    EXPECT_EQ(Get("/proxies?format=txt").body,
              "http://127.0.0.1:1\nhttp://127.0.0.1:2\nhttp://127.0.0.1:3\n");
    EXPECT_EQ(Get("/random?source=down").status, 200) << "a source with no live proxy";
    EXPECT_EQ(Get("/proxies?source=nothing").status, 404);
}

} // namespace
} // namespace pv::serve
