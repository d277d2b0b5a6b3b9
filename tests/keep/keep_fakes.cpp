/*
 * Test doubles for the keep loop: a clock that moves only when told, a store wrapper that throws
 * PoolError on demand, a scripted check run, and a sink that records what it is told as lines of
 * text. FakeClock::SleepFor moves the fake time and can call a test hook at the new time.
 * FakeChecks::Start builds a FakeRun that ends one proxy per TakeEnded call and moves the same
 * clock, so a run's checks use up fake time. FailingStore passes each call on to the store it
 * wraps, unless its switches make that call throw first.
 */
#include "keep/keep_fakes.h"

namespace pv::keep::testing_fakes {

// Each sleep is recorded and moves the time by exactly its span, so a test can compare the list of
// sleeps; a zero-length sleep is recorded too. afterSleep gets the time after the move, which lets
// a test change state partway through a wait.
void FakeClock::SleepFor(std::chrono::milliseconds span) {
    sleeps.push_back(span.count());
    nowMs_ += span.count();
    if (afterSleep) {
        afterSleep(nowMs_);
    }
}

// The shared gate for the reading methods. With failReads set they throw before the wrapped store
// is reached, while methods that do not call this always pass straight through.
void FailingStore::Read() const {
    if (failReads) {
        throw pool::PoolError("the store does not answer");
    }
}

pool::AddReport FailingStore::Add(std::span<const pool::PoolProxy> proxies, std::int64_t nowMs) {
    return store_->Add(proxies, nowMs);
}
int FailingStore::Remove(std::span<const pool::PoolProxy> proxies) {
    return store_->Remove(proxies);
}
std::vector<pool::DueProxy> FailingStore::Due(std::int64_t nowMs, std::size_t limit) {
    Read();
    return store_->Due(nowMs, limit);
}
std::optional<std::int64_t> FailingStore::NextDueMs() {
    Read();
    return store_->NextDueMs();
}
// The failure is thrown before the store is touched, so a failed write leaves the store unchanged.
void FailingStore::Write(std::span<const pool::ProxyUpdate> updates) {
    if (failWrites) {
        throw pool::PoolError("a write failed");
    }
    // Only non-empty batches are counted, yet an empty batch still reaches the store: an empty
    // call and then a call with two updates leave writes one higher.
    writes += updates.empty() ? 0 : 1;
    store_->Write(updates);
}
void FailingStore::Upkeep(std::int64_t nowMs) {
    Read();
    store_->Upkeep(nowMs);
}
void FailingStore::ForEachListed(const pool::ListFilter& filter, std::int64_t nowMs,
                                 const std::function<void(const pool::PoolRecord&)>& each) {
    store_->ForEachListed(filter, nowMs, each);
}
pool::PoolStats FailingStore::Stats(std::int64_t nowMs) {
    return store_->Stats(nowMs);
}
std::array<int, 4> FailingStore::StateCounts() {
    return store_->StateCounts();
}
std::int64_t FailingStore::ChangeStamp() {
    Read();
    return store_->ChangeStamp();
}
int FailingStore::CheckedSince(std::int64_t sinceMs) {
    return store_->CheckedSince(sinceMs);
}
std::int64_t FailingStore::StoreBytes() {
    return store_->StoreBytes();
}
void FailingStore::RecordCycle(const pool::CycleFigures& cycle) {
    if (failWrites) {
        throw pool::PoolError("a write failed");
    }
    store_->RecordCycle(cycle);
}
std::optional<pool::CycleFigures> FailingStore::LastCycle() {
    return store_->LastCycle();
}
std::vector<pool::CycleFigures> FailingStore::Cycles(std::int64_t sinceMs) {
    Read();
    return store_->Cycles(sinceMs);
}
void FailingStore::AddTraffic(std::span<const pool::UpstreamTraffic> traffic) {
    if (failWrites) {
        throw pool::PoolError("a write failed");
    }
    store_->AddTraffic(traffic);
}
std::vector<pool::TrafficRecord> FailingStore::TopTraffic(std::size_t limit) {
    Read();
    return store_->TopTraffic(limit);
}
void FailingStore::RecordServed(std::span<const pool::ServedResult> results,
                                const pool::ScheduleSettings& schedule) {
    store_->RecordServed(results, schedule);
}
std::int64_t FailingStore::AddSource(const pool::SourceSettings& settings, std::int64_t nowMs) {
    return store_->AddSource(settings, nowMs);
}
std::vector<pool::SourceRecord> FailingStore::Sources() {
    Read();
    return store_->Sources();
}
std::optional<int> FailingStore::RemoveSource(const std::string& name, bool withProxies) {
    return store_->RemoveSource(name, withProxies);
}
std::optional<pool::SourceFetch>
FailingStore::RecordSourceFetch(std::int64_t sourceId, const pool::SourceFetch& fetch,
                                std::span<const pool::PoolProxy> found,
                                const pool::SourceStanding& next) {
    if (failWrites) {
        throw pool::PoolError("a write failed");
    }
    return store_->RecordSourceFetch(sourceId, fetch, found, next);
}
void FailingStore::SetSourceStanding(std::int64_t sourceId, const pool::SourceStanding& standing) {
    if (failWrites) {
        throw pool::PoolError("a write failed");
    }
    store_->SetSourceStanding(sourceId, standing);
}
std::vector<pool::SourceFigures> FailingStore::SourceFiguresOf(std::int64_t nowMs) {
    Read();
    return store_->SourceFiguresOf(nowMs);
}
void FailingStore::RecordSiteResults(std::span<const pool::SiteResult> results,
                                     const pool::BanSettings& settings) {
    if (failWrites) {
        throw pool::PoolError("a write failed");
    }
    store_->RecordSiteResults(results, settings);
}
std::vector<pool::SiteBan> FailingStore::SiteBans(const std::string& host, std::int64_t nowMs) {
    Read();
    return store_->SiteBans(host, nowMs);
}
void FailingStore::NoteProfiles(std::span<const std::string> names, std::int64_t nowMs) {
    if (failWrites) {
        throw pool::PoolError("a write failed");
    }
    store_->NoteProfiles(names, nowMs);
}
std::vector<pool::ProfileDue> FailingStore::DueForProfile(const std::string& profile,
                                                          std::int64_t nowMs, std::size_t limit) {
    Read();
    return store_->DueForProfile(profile, nowMs, limit);
}
void FailingStore::WriteProfileResults(const std::string& profile,
                                       std::span<const pool::ProfileUpdate> updates) {
    if (failWrites) {
        throw pool::PoolError("a write failed");
    }
    store_->WriteProfileResults(profile, updates);
}
std::vector<pool::ProfileCounts> FailingStore::ProfileCountsOf() {
    Read();
    return store_->ProfileCountsOf();
}

namespace {

// Hands out one result per look, in proxy order, with live_ telling which proxies pass; next_ is
// the index of the next proxy to end.
class FakeRun final : public CheckRun {
public:
    FakeRun(FakeChecks& checks, FakeClock& clock, std::vector<bool> live)
        : checks_(checks)
        , clock_(clock)
        , live_(std::move(live)) {}

    std::vector<std::pair<std::size_t, proxylist::ProxyRow>>
    TakeEnded(std::chrono::milliseconds wait) override {
        // A zero wait is a poll that returns nothing, without calling onLook or moving the clock.
        if (wait.count() == 0 || Ended()) {
            return {};
        }
        if (checks_.onLook) {
            // onLook receives how many looks came before, so the first call sees 0.
            checks_.onLook(look_);
        }
        ++look_;
        clock_.Advance(checks_.msPerLook);
        proxylist::ProxyRow row;
        // A live proxy ends valid with a delay of "120"; any other ends invalid with a refused
        // connection.
        if (live_[next_]) {
            row.outcome = proxylist::RowOutcome::kValid;
            row.delay = "120";
            ++counts_.live;
        } else {
            row.outcome = proxylist::RowOutcome::kInvalid;
            row.failure = {http::FailReason::kRefused, 0};
            ++counts_.dead;
        }
        ++counts_.done;
        // The index is returned before it is advanced: with live {true, false}, the first look
        // gives proxy 0 as valid, the second gives proxy 1 as invalid, and the run has then ended.
        return {{next_++, row}};
    }
    bool Ended() override { return stopped_ || next_ == live_.size(); }
    // The stop is also marked on the FakeChecks, so a test can see it after the run is gone.
    void Stop() override {
        stopped_ = true;
        checks_.stopped = true;
    }
    CheckCounts Counts() override { return counts_; }

private:
    FakeChecks& checks_;
    FakeClock& clock_;
    std::vector<bool> live_;
    std::size_t next_ = 0;
    int look_ = 0;
    bool stopped_ = false;
    CheckCounts counts_;
};

} // namespace

// With refuse set no run starts, and nothing is added to cycles; otherwise cycles gains the ports
// of this run's proxies, one entry per started run.
std::unique_ptr<CheckRun> FakeChecks::Start(const std::vector<proxylist::ProxyAddress>& proxies) {
    if (refuse) {
        return nullptr;
    }
    std::vector<bool> live;
    std::vector<std::string> ports;
    for (const proxylist::ProxyAddress& proxy : proxies) {
        live.push_back(live_(proxy));
        ports.emplace_back(proxy.port);
    }
    cycles.push_back(ports);
    return std::make_unique<FakeRun>(*this, clock_, std::move(live));
}

void RecordingSink::CycleEnded(const keep::CycleEnded& cycle) {
    cycles.push_back(cycle);
    // For example, "cycle 2: 5 checked, 3 live"; tests compare these lines as exact text.
    events.push_back("cycle " + std::to_string(cycle.cycle) + ": " + std::to_string(cycle.checked) +
                     " checked, " + std::to_string(cycle.live) + " live");
    // The hook runs after the cycle is recorded, so it can read the new entry.
    if (onCycleEnded) {
        onCycleEnded();
    }
}

void RecordingSink::WritesHeld(const std::string& why, std::size_t most) {
    events.push_back("held: " + why + ", at most " + std::to_string(most));
}

void RecordingSink::WritesBack(std::size_t written, std::size_t heldMost, std::size_t dropped) {
    events.push_back("written: " + std::to_string(written) + ", at most " +
                     std::to_string(heldMost) + " held, " + std::to_string(dropped) + " dropped");
}

void RecordingSink::HeldUnwritten(std::size_t held) {
    events.push_back("unwritten: " + std::to_string(held));
}

} // namespace pv::keep::testing_fakes
