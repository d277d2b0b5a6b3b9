// What every kind of pool store does alike with the sources a pool is fed from.
#include "pool/store_kinds.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

ListFilter EveryState() {
    ListFilter filter;
    filter.state.reset();
    return filter;
}

class PoolSourcesTest : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        ASSERT_FALSE(maker_.Where().empty()) << "the store's server did not start";
        store_ = maker_.Open(StoreAccess::kAdd);
    }

    std::int64_t AddSource(const std::string& name) {
        return store_->AddSource(SourceSettings{.name = name,
                                                .location = "http://127.0.0.1:1/" + name,
                                                .everyMs = 30 * kMinute,
                                                .protocol = proxylist::ProxyProtocol::kNotGiven,
                                                .via = {},
                                                .format = {},
                                                .minYieldPercent = std::nullopt},
                                 kStart);
    }

    // A fetch that brought a list of these proxies, at `at`.
    std::optional<SourceFetch> Fetched(std::int64_t source, const std::vector<std::string>& lines,
                                       std::int64_t at, std::string entityTag = "\"1\"") {
        SourceFetch fetch;
        fetch.atMs = at;
        fetch.outcome = SourceOutcome::kFetched;
        fetch.bytes = 100;
        fetch.httpStatus = 200;
        fetch.entityTag = std::move(entityTag);
        fetch.lastModified = "Tue, 15 Dec 2026 10:00:00 GMT";
        const std::vector<PoolProxy> proxies = ProxiesOf(lines);
        return store_->RecordSourceFetch(
            source, fetch, proxies,
            SourceStanding{.failures = 0, .dueAtMs = at + 30 * kMinute, .disabled = {}});
    }

    SourceRecord Named(const std::string& name) {
        for (const SourceRecord& source : store_->Sources()) {
            if (source.settings.name == name) {
                return source;
            }
        }
        ADD_FAILURE() << "no source " << name;
        return {};
    }

    std::vector<std::string> ListedOf(std::optional<std::int64_t> source) {
        ListFilter filter = EveryState();
        filter.sourceId = source;
        return HostsOf(store_->List(filter, kStart));
    }

    StoreMaker maker_{GetParam()};
    std::unique_ptr<PoolStore> store_;
};

TEST_P(PoolSourcesTest, KeepsEachSourcesSettingsByNameAndRefusesASecondOfOneName) {
    const SourceSettings settings{.name = "lists",
                                  .location = "https://u:secret@127.0.0.1:8443/a?b=1",
                                  .everyMs = 5 * kMinute,
                                  .protocol = proxylist::ProxyProtocol::kSocks5,
                                  .via = "http://v:w@127.0.0.1:3128",
                                  .format = "json",
                                  .minYieldPercent = 1.25};
    const std::int64_t id = store_->AddSource(settings, kStart);
    EXPECT_GT(id, 0);
    AddSource("b-first");
    EXPECT_THROW(AddSource("lists"), PoolError);

    const std::vector<SourceRecord> sources = store_->Sources();
    ASSERT_EQ(sources.size(), 2U);
    EXPECT_EQ(sources[0].settings.name, "b-first") << "by name";
    const SourceRecord& kept = sources[1];
    EXPECT_EQ(kept.id, id);
    EXPECT_EQ(kept.settings, settings);
    EXPECT_EQ(kept.addedMs, kStart);
    EXPECT_EQ(kept.standing, (SourceStanding{.failures = 0, .dueAtMs = kStart, .disabled = {}}))
        << "a new source is due at once";
    EXPECT_FALSE(kept.last.has_value());

    SourceSettings plain;
    plain.name = "plain";
    plain.location = "/tmp/x";
    store_->AddSource(plain, kStart);
    EXPECT_FALSE(Named("plain").settings.minYieldPercent.has_value());
}

TEST_P(PoolSourcesTest, CreditsEachProxyToTheSourceThatFoundItFirst) {
    const std::int64_t first = AddSource("first");
    const std::int64_t second = AddSource("second");
    store_->Add(ProxiesOf({"127.0.0.1:9"}), kStart); // by hand

    const std::optional<SourceFetch> a =
        Fetched(first, {"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:2", "127.0.0.1:9"}, kStart);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->found, 3) << "each proxy once";
    EXPECT_EQ(a->added, 2);
    const std::optional<SourceFetch> b =
        Fetched(second, {"127.0.0.1:2", "127.0.0.1:3"}, kStart + kMinute);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->found, 2) << "a proxy another source found counts in this one's list too";
    EXPECT_EQ(b->added, 1);

    EXPECT_EQ(ListedOf(first), (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:2"}));
    EXPECT_EQ(ListedOf(second), (std::vector<std::string>{"127.0.0.1:3"}));
    for (const PoolRecord& record : store_->List(EveryState(), kStart)) {
        const std::int64_t expected = record.proxy.port == "3"   ? second
                                      : record.proxy.port == "9" ? 0
                                                                 : first;
        EXPECT_EQ(record.sourceId, expected) << record.proxy.port;
    }
    EXPECT_EQ(store_->Due(kStart + kMinute, 10).size(), 4U) << "found proxies are new";

    const SourceRecord kept = Named("first");
    ASSERT_TRUE(kept.last);
    EXPECT_EQ(kept.last->outcome, SourceOutcome::kFetched);
    EXPECT_EQ(kept.last->found, 3);
    EXPECT_EQ(kept.last->added, 2);
    EXPECT_EQ(kept.last->httpStatus, 200);
    EXPECT_EQ(kept.listed, 3);
    EXPECT_EQ(kept.entityTag, "\"1\"");
    EXPECT_EQ(kept.standing.dueAtMs, kStart + 30 * kMinute);
}

TEST_P(PoolSourcesTest, A304OrAFailureLeavesThePoolAndTheSourcesListAsTheyWere) {
    const std::int64_t id = AddSource("s");
    ASSERT_TRUE(Fetched(id, {"127.0.0.1:1", "127.0.0.1:2"}, kStart));
    const std::array<int, 4> before = store_->StateCounts();

    SourceFetch same;
    same.atMs = kStart + kHour;
    same.outcome = SourceOutcome::kNotModified;
    same.httpStatus = 304;
    const std::optional<SourceFetch> notModified = store_->RecordSourceFetch(
        id, same, {}, SourceStanding{.failures = 0, .dueAtMs = kStart + 2 * kHour, .disabled = {}});
    ASSERT_TRUE(notModified);
    EXPECT_EQ(notModified->found, 2) << "a 304 lists what the list before did";
    EXPECT_EQ(notModified->added, 0);
    EXPECT_EQ(Named("s").entityTag, "\"1\"") << "kept when the 304 names none";

    SourceFetch failed;
    failed.atMs = kStart + 2 * kHour;
    failed.outcome = SourceOutcome::kFailed;
    failed.why = "HTTP 500";
    failed.httpStatus = 500;
    const std::vector<PoolProxy> ignored = ProxiesOf({"127.0.0.1:7"});
    ASSERT_TRUE(store_->RecordSourceFetch(
        id, failed, ignored,
        SourceStanding{.failures = 1, .dueAtMs = kStart + 3 * kHour, .disabled = {}}));

    EXPECT_EQ(store_->StateCounts(), before);
    const SourceRecord kept = Named("s");
    ASSERT_TRUE(kept.last);
    EXPECT_EQ(kept.last->outcome, SourceOutcome::kFailed);
    EXPECT_EQ(kept.last->why, "HTTP 500");
    EXPECT_EQ(kept.last->found, 0);
    EXPECT_EQ(kept.listed, 2);
    EXPECT_EQ(kept.entityTag, "\"1\"") << "the next try is still conditional";
    EXPECT_EQ(kept.standing.failures, 1);
    EXPECT_EQ(kept.standing.dueAtMs, kStart + 3 * kHour);

    store_->SetSourceStanding(
        id, SourceStanding{.failures = 1, .dueAtMs = kStart, .disabled = "yield under 1 %"});
    EXPECT_EQ(Named("s").standing.disabled, "yield under 1 %");
    EXPECT_EQ(ListedOf(id).size(), 2U);
}

TEST_P(PoolSourcesTest, RemovesASourceWithOnlyTheProxiesNoOtherSourceLists) {
    const std::int64_t gone = AddSource("gone");
    const std::int64_t other = AddSource("other");
    ASSERT_TRUE(Fetched(gone, {"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"}, kStart));
    ASSERT_TRUE(Fetched(other, {"127.0.0.1:2", "127.0.0.1:4"}, kStart));
    store_->Add(ProxiesOf({"127.0.0.1:5"}), kStart);

    EXPECT_FALSE(store_->RemoveSource("nothing", true).has_value());
    EXPECT_EQ(store_->RemoveSource("gone", true), 2) << "1 and 3; 2 is listed by another";
    EXPECT_EQ(ListedOf(std::nullopt),
              (std::vector<std::string>{"127.0.0.1:2", "127.0.0.1:4", "127.0.0.1:5"}));
    ASSERT_EQ(store_->Sources().size(), 1U);
    EXPECT_FALSE(Fetched(gone, {"127.0.0.1:6"}, kStart)) << "a fetch of a removed source";

    EXPECT_EQ(store_->RemoveSource("other", false), 0);
    EXPECT_EQ(ListedOf(std::nullopt).size(), 3U) << "its proxies stay";
    for (const PoolRecord& record : store_->List(EveryState(), kStart)) {
        EXPECT_EQ(record.sourceId, 0) << record.proxy.port << " is credited to no source now";
    }
}

TEST_P(PoolSourcesTest, ARemovedProxyLeavesTheListsOfItsSources) {
    const std::int64_t id = AddSource("s");
    ASSERT_TRUE(Fetched(id, {"127.0.0.1:1", "127.0.0.1:2"}, kStart));
    EXPECT_EQ(store_->Remove(ProxiesOf({"127.0.0.1:1"})), 1);
    EXPECT_EQ(store_->RemoveSource("s", true), 1) << "only the proxy still there";
    EXPECT_TRUE(ListedOf(std::nullopt).empty());
}

TEST_P(PoolSourcesTest, FiguresTellWhatBecameOfTheProxiesEachSourceFound) {
    const std::int64_t id = AddSource("s");
    ASSERT_TRUE(Fetched(id, {"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3", "127.0.0.1:4"}, kStart));
    // 1 good now and a day on; 2 good an hour on, then dead; 3 and 4 never good.
    const auto check = [&](std::int64_t at, const std::vector<std::pair<std::string, bool>>& of) {
        std::vector<ProxyUpdate> updates;
        for (const DueProxy& due : store_->Due(at, 10)) {
            for (const auto& [port, good] : of) {
                if (due.proxy.port == port) {
                    updates.push_back(UpdateOf(due, at, good, 50));
                }
            }
        }
        store_->Write(updates);
    };
    check(kStart, {{"1", true}, {"2", true}, {"3", false}, {"4", false}});
    const std::vector<SourceFigures> young = store_->SourceFiguresOf(kStart + kHour);
    ASSERT_EQ(young.size(), 1U);
    EXPECT_EQ(young[0].dayOld, 0);
    EXPECT_EQ(young[0].judged, 4);

    const std::int64_t later = kStart + kDay + kHour;
    check(kStart + kDay + 10 * kMinute, {{"1", true}, {"2", false}, {"3", false}, {"4", false}});
    check(later, {{"1", true}, {"2", false}, {"3", false}, {"4", false}});
    const std::vector<SourceFigures> figures = store_->SourceFiguresOf(later);
    ASSERT_EQ(figures.size(), 1U);
    const SourceFigures& figure = figures[0];
    EXPECT_EQ(figure.sourceId, id);
    EXPECT_EQ(figure.credited, 4);
    EXPECT_EQ(figure.liveNow, 1);
    EXPECT_EQ(figure.judged, 4);
    EXPECT_EQ(figure.dayOld, 4);
    EXPECT_EQ(figure.liveAfterDay, 1);
    // Lifetimes of those good once: 0 (proxy 2) and a day and an hour (proxy 1).
    EXPECT_EQ(figure.medianLifetimeMs, kDay + kHour);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PoolSourcesTest,
                         testing::Values(StoreKind::kSqlite, StoreKind::kRedis), StoreKindName);

} // namespace
} // namespace pv::pool
