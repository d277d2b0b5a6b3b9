// Fetching a pool's sources into it: lists from a loopback list site and from files, what a
// source that fails leaves behind, back-off, and turning off a source that yields too little.
#include "keep/keep_fakes.h"
#include "keep/source_fetch.h"
#include "pool/open_pool_store.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <fstream>

#include <gtest/gtest.h>

namespace pv::keep {
namespace {

using testing_fakes::FakeClock;
using testing_support::FreeLoopbackPort;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

constexpr std::int64_t kStart = 1'800'000'000'000;
constexpr std::int64_t kMinute = 60'000;

class SourceFetchTest : public testing::Test {
protected:
    pool::SourceRecord AddSource(const std::string& location, std::string via = {},
                                 proxylist::ProxyProtocol protocol = {}) {
        pool::SourceSettings settings;
        settings.name = "s" + std::to_string(++sources_);
        settings.location = location;
        settings.everyMs = 10 * kMinute;
        settings.protocol = protocol;
        settings.via = std::move(via);
        store_->AddSource(settings, clock_.NowMs());
        return Source(settings.name);
    }

    pool::SourceRecord Source(const std::string& name) {
        for (const pool::SourceRecord& source : store_->Sources()) {
            if (source.settings.name == name) {
                return source;
            }
        }
        ADD_FAILURE() << "no source " << name;
        return {};
    }

    std::optional<pool::SourceFetch> Fetch(const pool::SourceRecord& source) {
        return FetchIntoPool(*store_, source, limits_, clock_);
    }

    std::vector<std::string> Lines() {
        pool::ListFilter every;
        every.state.reset();
        std::vector<std::string> lines;
        for (const pool::PoolRecord& record : store_->List(every, clock_.NowMs())) {
            lines.push_back(record.proxy.line);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    testing_support::TempDir dir_;
    std::unique_ptr<pool::PoolStore> store_ =
        pool::OpenPoolStore(dir_.File("pool.db"), pool::StoreAccess::kAdd);
    FakeClock clock_{kStart};
    SourceFetchLimits limits_{
        .connectTimeoutMs = 2000, .verifyTimeoutMs = 1000, .mostBytes = 4096, .stopAsked = {}};
    int sources_ = 0;
};

TEST_F(SourceFetchTest, AListComesIntoThePoolAndAnUnchangedOneCostsA304) {
    LoopbackHttpServer site([](const RecordedRequest& request) {
        if (!request.Values("If-None-Match").empty()) {
            return Reply::Page("", "ETag: \"v1\"\r\n", 304, "Not Modified");
        }
        return Reply::Page(R"({"data": [{"ip": "127.0.0.1", "port": 1080, "type": "socks5"},
                                         {"ip": "127.0.0.2", "port": "80"}]})",
                           "ETag: \"v1\"\r\nContent-Type: application/json\r\n");
    });
    const pool::SourceRecord source =
        AddSource(site.Url("/api"), {}, proxylist::ProxyProtocol::kHttps);

    const std::optional<pool::SourceFetch> first = Fetch(source);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->outcome, pool::SourceOutcome::kFetched) << first->why;
    EXPECT_EQ(first->found, 2);
    EXPECT_EQ(first->added, 2);
    EXPECT_EQ(first->httpStatus, 200);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"https://127.0.0.2:80", "socks5://127.0.0.1:1080"}))
        << "a line that names no protocol takes the source's";

    clock_.Advance(10 * kMinute);
    const std::optional<pool::SourceFetch> second = Fetch(Source(source.settings.name));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->outcome, pool::SourceOutcome::kNotModified);
    EXPECT_EQ(second->found, 2);
    EXPECT_EQ(second->added, 0);
    EXPECT_EQ(site.Requests().back().Values("If-None-Match"), std::vector<std::string>{"\"v1\""});
    EXPECT_EQ(Source(source.settings.name).standing.dueAtMs, kStart + 20 * kMinute);
}

struct BadSource {
    const char* name;
    std::function<Reply(const RecordedRequest&)> answer;
    const char* why; // a part of what the source's state says
    bool cut = false;
};

const BadSource kBadSources[] = {
    {"NotFound", [](const RecordedRequest&) { return Reply::Page("gone", {}, 404, "Not Found"); },
     "404"},
    {"ServerError",
     [](const RecordedRequest&) { return Reply::Page("oops", {}, 500, "Internal Server Error"); },
     "500"},
    {"Silent", [](const RecordedRequest&) { return Reply::Stall(); }, "no "},
    {"RedirectsForever",
     [](const RecordedRequest&) { return Reply::Page("", "Location: /again\r\n", 302, "Found"); },
     "redirect"},
    {"BinaryJunk",
     [](const RecordedRequest&) { return Reply::Page(std::string(3000, '\x01') + "\x7f\x02"); },
     "binary"},
    {"NoProxy", [](const RecordedRequest&) { return Reply::Page("<html>no list today</html>"); },
     "lists no proxy"},
    {"Huge",
     [](const RecordedRequest&) {
         return Reply::Endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "<p>hello</p>\n");
     },
     "lists no proxy", true},
};

class BadSourceTest : public SourceFetchTest, public testing::WithParamInterface<BadSource> {};

TEST_P(BadSourceTest, SaysWhatWentWrongBacksOffAndLeavesThePoolAsItWas) {
    store_->Add(std::vector<pool::PoolProxy>{*pool::PoolProxyOfLine("127.0.0.9:9")}, kStart);
    LoopbackHttpServer good([](const RecordedRequest&) { return Reply::Page("127.0.0.5:5\n"); });
    const pool::SourceRecord other = AddSource(good.Url("/"));
    LoopbackHttpServer site(GetParam().answer);
    const pool::SourceRecord source = AddSource(site.Url("/list"));

    const std::optional<pool::SourceFetch> fetch = Fetch(source);
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->outcome, pool::SourceOutcome::kFailed);
    EXPECT_NE(fetch->why.find(GetParam().why), std::string::npos) << fetch->why;
    EXPECT_EQ(fetch->cut, GetParam().cut);
    EXPECT_EQ(Lines(), std::vector<std::string>{"127.0.0.9:9"});
    pool::SourceRecord after = Source(source.settings.name);
    EXPECT_EQ(after.standing.failures, 1);
    EXPECT_EQ(after.standing.dueAtMs, kStart + 20 * kMinute) << "twice its interval";
    ASSERT_TRUE(after.last);
    EXPECT_EQ(after.last->why, fetch->why);

    clock_.Advance(20 * kMinute);
    ASSERT_TRUE(Fetch(after));
    EXPECT_EQ(Source(source.settings.name).standing.dueAtMs, kStart + 60 * kMinute)
        << "four times its interval after the second failure";

    ASSERT_TRUE(Fetch(other)) << "other sources go on";
    EXPECT_EQ(Lines(), (std::vector<std::string>{"127.0.0.5:5", "127.0.0.9:9"}));
}

INSTANTIATE_TEST_SUITE_P(Sources, BadSourceTest, testing::ValuesIn(kBadSources),
                         [](const testing::TestParamInfo<BadSource>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SourceFetchTest, AFileIsReadAgainOnlyWhenItChanged) {
    const std::string path = dir_.File("list.txt");
    std::ofstream(path) << "\xEF\xBB\xBF"
                           "127.0.0.1:1\r\nnot a proxy\r\n127.0.0.1:2\r\n";
    const pool::SourceRecord source = AddSource(path);
    const std::optional<pool::SourceFetch> first = Fetch(source);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->outcome, pool::SourceOutcome::kFetched) << first->why;
    EXPECT_EQ(first->found, 2);

    const std::optional<pool::SourceFetch> same = Fetch(Source(source.settings.name));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->outcome, pool::SourceOutcome::kNotModified);

    std::ofstream(path) << "127.0.0.1:3\n";
    const std::optional<pool::SourceFetch> changed = Fetch(Source(source.settings.name));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->outcome, pool::SourceOutcome::kFetched);
    EXPECT_EQ(changed->found, 1);
    EXPECT_EQ(changed->added, 1);

    std::remove(path.c_str());
    const std::optional<pool::SourceFetch> missing = Fetch(Source(source.settings.name));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->outcome, pool::SourceOutcome::kFailed);
    EXPECT_NE(missing->why.find("cannot read"), std::string::npos) << missing->why;
    EXPECT_EQ(Lines().size(), 3U);
}

TEST_F(SourceFetchTest, AProxyToFetchThroughThatFailsIsNamedWithoutItsLogin) {
    LoopbackHttpServer site([](const RecordedRequest&) { return Reply::Page("127.0.0.1:1\n"); });
    const int closed = FreeLoopbackPort();
    const pool::SourceRecord source =
        AddSource(site.Url("/"), "http://user:secret@127.0.0.1:" + std::to_string(closed));
    const std::optional<pool::SourceFetch> fetch = Fetch(source);
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->outcome, pool::SourceOutcome::kFailed);
    EXPECT_NE(fetch->why.find("through http://127.0.0.1:" + std::to_string(closed)),
              std::string::npos)
        << fetch->why;
    EXPECT_EQ(fetch->why.find("secret"), std::string::npos);
    EXPECT_TRUE(site.Requests().empty());
}

TEST_F(SourceFetchTest, ASourceWhoseProxiesAreMostlyDeadIsTurnedOffWithTheReason) {
    const std::string path = dir_.File("list.txt");
    {
        std::ofstream list(path);
        for (int port = 1; port <= 250; ++port) {
            list << "127.0.0.1:" << port << '\n';
        }
    }
    pool::SourceSettings settings;
    settings.name = "poor";
    settings.location = path;
    settings.minYieldPercent = 5;
    store_->AddSource(settings, kStart);
    ASSERT_TRUE(Fetch(Source("poor")));
    EXPECT_TRUE(Source("poor").standing.disabled.empty()) << "nothing checked yet";

    // Four of 250 live: 1.6 %.
    std::vector<pool::ProxyUpdate> updates;
    for (const pool::DueProxy& due : store_->Due(kStart, 1000)) {
        pool::ProxyUpdate update;
        update.id = due.id;
        update.revision = due.revision;
        update.checkedAtMs = kStart;
        update.success = due.proxy.port.size() == 1 && due.proxy.port < "5";
        update.standing.state = update.success ? pool::PoolState::kLive : pool::PoolState::kDead;
        update.dueAtMs = kStart + kMinute;
        updates.push_back(update);
    }
    store_->Write(updates);
    std::ofstream(path, std::ios::app) << "127.0.0.2:1\n";
    ASSERT_TRUE(Fetch(Source("poor")));
    const std::string why = Source("poor").standing.disabled;
    EXPECT_NE(why.find("yield 1.6 %"), std::string::npos) << why;
    EXPECT_NE(why.find("under the least 5.0 %"), std::string::npos) << why;
}

TEST(SourceStandingTest, AFailingSourceWaitsTwiceAsLongEachTimeButNeverOverSixHours) {
    pool::SourceRecord source;
    source.settings.everyMs = 30 * kMinute;
    pool::SourceFetch failed;
    failed.atMs = kStart;
    failed.outcome = pool::SourceOutcome::kFailed;
    const std::int64_t expected[] = {60, 120, 240, 360, 360};
    for (const std::int64_t minutes : expected) {
        source.standing = StandingAfter(source, failed);
        EXPECT_EQ(source.standing.dueAtMs - kStart, minutes * kMinute)
            << "after " << source.standing.failures << " failures";
    }
    failed.outcome = pool::SourceOutcome::kNotModified;
    source.standing = StandingAfter(source, failed);
    EXPECT_EQ(source.standing.failures, 0);
    EXPECT_EQ(source.standing.dueAtMs, kStart + 30 * kMinute);
}

} // namespace
} // namespace pv::keep
