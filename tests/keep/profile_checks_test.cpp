// Checking a pool's live proxies for check profiles: one check through a loopback proxy that
// plays the site, judged as the profile says; and the checker that keeps each profile on its
// own interval beside the keeper, on a clock that moves only when told.
#include "keep/keep_fakes.h"
#include "keep/profile_checks.h"
#include "pool/open_pool_store.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <atomic>

#include <gtest/gtest.h>

namespace pv::keep {
namespace {

using testing_fakes::FakeClock;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

constexpr std::int64_t kStart = 1'800'000'000'000;
constexpr std::int64_t kMinute = 60'000;

pool::CheckProfile Shop(const std::string& url) {
    pool::CheckProfile shop;
    shop.name = "shop";
    shop.url = url;
    shop.feature = testing_support::kFeatureUtf8;
    shop.mustNot = {"captcha"};
    shop.statuses = {{200, 200}};
    return shop;
}

pool::ProfileDue Through(int port, proxylist::ProxyProtocol checkedAs = {}) {
    pool::ProfileDue due;
    due.id = 1;
    due.proxy.host = "127.0.0.1";
    due.proxy.port = std::to_string(port);
    due.checkedAs = checkedAs;
    return due;
}

TEST(CheckForProfileTest, FetchesTheProfilesPageThroughTheProxyAndJudgesIt) {
    // The proxy plays the site: what it answers depends on the page asked for.
    LoopbackHttpServer proxy([](const RecordedRequest& request) {
        if (request.requestLine.find("/captcha") != std::string::npos) {
            return Reply::Page(std::string(testing_support::kFeaturePageUtf8) +
                               "<p>please solve this captcha</p>");
        }
        if (request.requestLine.find("/denied") != std::string::npos) {
            return Reply::Page("denied", {}, 403, "Forbidden");
        }
        return Reply::Page(testing_support::kFeaturePageUtf8);
    });
    const ProfileCheckLimits limits{
        .connectTimeoutMs = 2000, .verifyTimeoutMs = 2000, .checkProxyCertificate = false};
    struct Case {
        std::string path;
        bool success;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"/item", true, ""},
        {"/captcha", false, "its page holds \"captcha\""},
        {"/denied", false, "answered 403"},
    };
    for (const Case& c : cases) {
        const ProfileCheckResult result =
            CheckForProfile(Through(proxy.Port()), Shop("http://127.0.0.1:9" + c.path), limits, {});
        EXPECT_EQ(result.success, c.success) << c.path;
        EXPECT_EQ(result.reason, c.reason) << c.path;
    }

    // The profile's method and headers reach the proxy with the absolute URL.
    pool::CheckProfile head = Shop("http://127.0.0.1:9/item");
    head.method = "HEAD";
    head.feature.clear();
    head.mustNot.clear();
    head.headers = {{"X-Token", "abc"}};
    EXPECT_TRUE(CheckForProfile(Through(proxy.Port()), head, limits, {}).success);
    const RecordedRequest last = proxy.Requests().back();
    EXPECT_EQ(last.requestLine, "HEAD http://127.0.0.1:9/item HTTP/1.1");
    EXPECT_EQ(last.Values("X-Token"), std::vector<std::string>{"abc"});

    // A proxy that refuses is told by what the connection met.
    testing_support::RefusingLoopbackPort refusing;
    const ProfileCheckResult refused =
        CheckForProfile(Through(refusing.Port()), Shop("http://127.0.0.1:9/item"), limits, {});
    EXPECT_FALSE(refused.success);
    EXPECT_FALSE(refused.reason.empty());
}

class ProfileCheckerTest : public testing::Test {
protected:
    void SetUp() override {
        store_->Add(*ProxiesOf({"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"}), kStart);
        std::vector<pool::ProxyUpdate> live;
        for (const pool::DueProxy& due : store_->Due(kStart, 10)) {
            pool::ProxyUpdate update;
            update.id = due.id;
            update.checkedAtMs = kStart;
            update.success = true;
            update.standing = pool::AfterResult(due.standing, true, pool::ScheduleSettings{});
            update.dueAtMs = kStart + 60 * kMinute;
            live.push_back(update);
        }
        store_->Write(live);
    }

    static std::optional<std::vector<pool::PoolProxy>>
    ProxiesOf(const std::vector<std::string>& lines) {
        std::vector<pool::PoolProxy> proxies;
        for (const std::string& line : lines) {
            proxies.push_back(*pool::PoolProxyOfLine(line));
        }
        return proxies;
    }

    std::array<int, 4> Counts(const std::string& profile) {
        for (const pool::ProfileCounts& counts : store_->ProfileCountsOf()) {
            if (counts.profile == profile) {
                return counts.states;
            }
        }
        return {};
    }

    testing_support::TempDir dir_;
    std::unique_ptr<pool::PoolStore> store_ =
        pool::OpenPoolStore(dir_.File("pool.db"), pool::StoreAccess::kAdd);
    FakeClock clock_{kStart};
};

TEST_F(ProfileCheckerTest, EachProfileIsCheckedOnItsOwnIntervalAndNeverTouchesTheMainVerdict) {
    pool::CheckProfile shop = Shop("http://127.0.0.1:9/");
    shop.everyMs = 30 * kMinute;
    pool::CheckProfile news = Shop("http://127.0.0.1:9/news");
    news.name = "news";
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    std::atomic<int> checks = 0;
    const ProfileChecker::Check check = [&](const pool::ProfileDue& proxy,
                                            const pool::CheckProfile& profile) {
        const int now = ++running;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        ++checks;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --running;
        // Port 2 shows the shop a captcha.
        const bool banned = profile.name == "shop" && proxy.proxy.port == "2";
        return ProfileCheckResult{
            .success = !banned, .delayMs = 40, .reason = banned ? "its page holds \"x\"" : ""};
    };
    pool::ScheduleSettings schedule;
    schedule.intervalMs = 5 * kMinute;
    ProfileChecker checker(*store_, {shop, news}, schedule, 2, clock_, check);
    const auto never = [] { return false; };
    const std::vector<pool::PoolRecord> before = store_->List(pool::ListFilter{}, kStart);

    EXPECT_EQ(checker.CheckDue(never), 6);
    EXPECT_LE(mostAtOnce.load(), 2);
    EXPECT_EQ(Counts("shop"), (std::array<int, 4>{0, 2, 1, 0}));
    EXPECT_EQ(Counts("news"), (std::array<int, 4>{0, 3, 0, 0}));
    EXPECT_EQ(checker.CheckDue(never), 0) << "nothing due yet";

    clock_.Advance(5 * kMinute);
    EXPECT_EQ(checker.CheckDue(never), 3) << "news on the keeper's interval, the shop not yet";
    clock_.Advance(25 * kMinute);
    EXPECT_EQ(checker.CheckDue(never), 3 + 3);
    // The one the shop bans waits its interval times its failures in a row: twice it now.
    clock_.Advance(30 * kMinute);
    EXPECT_EQ(checker.CheckDue(never), 3 + 2);

    const std::vector<pool::PoolRecord> after = store_->List(pool::ListFilter{}, kStart);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].standing, before[i].standing);
    }
    pool::ListFilter liveForShop;
    liveForShop.profile = "shop";
    EXPECT_EQ(store_->List(liveForShop, clock_.NowMs()).size(), 2U);
}

} // namespace
} // namespace pv::keep
