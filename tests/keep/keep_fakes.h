#pragma once

#include "keep/cycle_checks.h"
#include "keep/keep_clock.h"
#include "keep/keep_sink.h"
#include "pool/pool_store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pv::keep::testing_fakes {

// A clock that moves only when the keeper sleeps or a check takes time: no test waits.
class FakeClock final : public KeepClock {
public:
    explicit FakeClock(std::int64_t startMs)
        : nowMs_(startMs) {}
    std::int64_t NowMs() override { return nowMs_; }
    std::int64_t SteadyMs() override { return nowMs_; }
    void SleepFor(std::chrono::milliseconds span) override;
    void Advance(std::int64_t ms) { nowMs_ += ms; }

    std::vector<std::int64_t> sleeps; // each sleep's length
    // Called after each sleep with the time it ended at.
    std::function<void(std::int64_t)> afterSleep;

private:
    std::int64_t nowMs_;
};

// A real store that fails on command: its reads, its writes, or says its file was replaced.
class FailingStore final : public pool::PoolStore {
public:
    explicit FailingStore(std::unique_ptr<pool::PoolStore> store)
        : store_(std::move(store)) {}

    bool failReads = false;
    bool failWrites = false;
    std::optional<std::string> lost;
    int writes = 0; // batches of results written

    pool::AddReport Add(std::span<const pool::PoolProxy> proxies, std::int64_t nowMs) override;
    int Remove(std::span<const pool::PoolProxy> proxies) override;
    std::vector<pool::DueProxy> Due(std::int64_t nowMs, std::size_t limit) override;
    std::optional<std::int64_t> NextDueMs() override;
    void Write(std::span<const pool::ProxyUpdate> updates) override;
    void Upkeep(std::int64_t nowMs) override;
    void ForEachListed(const pool::ListFilter& filter, std::int64_t nowMs,
                       const std::function<void(const pool::PoolRecord&)>& each) override;
    pool::PoolStats Stats(std::int64_t nowMs) override;
    std::array<int, 4> StateCounts() override;
    std::int64_t ChangeStamp() override;
    int CheckedSince(std::int64_t sinceMs) override;
    std::int64_t StoreBytes() override;
    void RecordCycle(const pool::CycleFigures& cycle) override;
    std::optional<pool::CycleFigures> LastCycle() override;
    std::vector<pool::CycleFigures> Cycles(std::int64_t sinceMs) override;
    void AddTraffic(std::span<const pool::UpstreamTraffic> traffic) override;
    std::vector<pool::TrafficRecord> TopTraffic(std::size_t limit) override;
    void RecordServed(std::span<const pool::ServedResult> results,
                      const pool::ScheduleSettings& schedule) override;
    std::int64_t AddSource(const pool::SourceSettings& settings, std::int64_t nowMs) override;
    std::vector<pool::SourceRecord> Sources() override;
    std::optional<int> RemoveSource(const std::string& name, bool withProxies) override;
    std::optional<pool::SourceFetch> RecordSourceFetch(std::int64_t sourceId,
                                                       const pool::SourceFetch& fetch,
                                                       std::span<const pool::PoolProxy> found,
                                                       const pool::SourceStanding& next) override;
    void SetSourceStanding(std::int64_t sourceId, const pool::SourceStanding& standing) override;
    std::vector<pool::SourceFigures> SourceFiguresOf(std::int64_t nowMs) override;
    void RecordSiteResults(std::span<const pool::SiteResult> results,
                           const pool::BanSettings& settings) override;
    std::vector<pool::SiteBan> SiteBans(const std::string& host, std::int64_t nowMs) override;
    void NoteProfiles(std::span<const std::string> names, std::int64_t nowMs) override;
    std::vector<pool::ProfileDue> DueForProfile(const std::string& profile, std::int64_t nowMs,
                                                std::size_t limit) override;
    void WriteProfileResults(const std::string& profile,
                             std::span<const pool::ProfileUpdate> updates) override;
    std::vector<pool::ProfileCounts> ProfileCountsOf() override;
    std::optional<std::string> Lost() override { return lost; }

private:
    void Read() const;
    std::unique_ptr<pool::PoolStore> store_;
};

// Checks that end one proxy per look, each look `msPerLook` of the clock's time: live when
// `live` says so. `onLook` runs before each look (a store that fails mid-cycle).
class FakeChecks final : public CycleChecks {
public:
    FakeChecks(FakeClock& clock, std::function<bool(const proxylist::ProxyAddress&)> live)
        : clock_(clock)
        , live_(std::move(live)) {}

    std::unique_ptr<CheckRun> Start(const std::vector<proxylist::ProxyAddress>& proxies) override;

    std::int64_t msPerLook = 400;
    bool refuse = false; // the checks cannot start
    std::function<void(int look)> onLook;
    std::vector<std::vector<std::string>> cycles; // the ports each cycle checked
    bool stopped = false;

private:
    FakeClock& clock_;
    std::function<bool(const proxylist::ProxyAddress&)> live_;
};

// What the keeper told, in order, one line per event.
class RecordingSink final : public KeepSink {
public:
    void Progress(const CycleProgress&) override { ++progress; }
    void CycleEnded(const keep::CycleEnded& cycle) override;
    void StoreLost(const std::string& why, bool) override { events.push_back("lost: " + why); }
    void StoreBack() override { events.push_back("back"); }
    void WritesHeld(const std::string& why, std::size_t most) override;
    void WritesBack(std::size_t written, std::size_t heldMost, std::size_t dropped) override;
    void StoreReplaced(const std::string& why) override { events.push_back("replaced: " + why); }
    void HeldUnwritten(std::size_t held) override;

    std::vector<std::string> events;
    std::vector<keep::CycleEnded> cycles;
    int progress = 0;
    std::function<void()> onCycleEnded;
};

} // namespace pv::keep::testing_fakes
