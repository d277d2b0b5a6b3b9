#pragma once

#include "pool/keeper_lock.h"
#include "pool/pool_file_watch.h"
#include "pool/pool_schema.h"
#include "pool/pool_store.h"
#include "pool/sqlite_db.h"

#include <memory>
#include <string>

namespace pv::pool {

// A pool in one SQLite file beside its write-ahead log: any number of processes read and add
// while one keeps it. Every batch of results is one transaction.
class SqlitePoolStore final : public PoolStore {
public:
    // A keeper is alone: no other keeper may be at work on the file.
    using Access = StoreAccess;
    // Throws PoolError with a message for the user (see OpenPoolFile).
    SqlitePoolStore(const std::string& path, Access access, int version = kLatestPoolVersion);

    AddReport Add(std::span<const PoolProxy> proxies, std::int64_t nowMs) override;
    int Remove(std::span<const PoolProxy> proxies) override;
    std::vector<DueProxy> Due(std::int64_t nowMs, std::size_t limit) override;
    std::optional<std::int64_t> NextDueMs() override;
    void Write(std::span<const ProxyUpdate> updates) override;
    void Upkeep(std::int64_t nowMs) override;
    void ForEachListed(const ListFilter& filter, std::int64_t nowMs,
                       const std::function<void(const PoolRecord&)>& each) override;
    PoolStats Stats(std::int64_t nowMs) override;
    std::array<int, 4> StateCounts() override;
    std::int64_t ChangeStamp() override;
    int CheckedSince(std::int64_t sinceMs) override;
    void RecordCycle(const CycleFigures& cycle) override;
    std::optional<CycleFigures> LastCycle() override;
    std::vector<CycleFigures> Cycles(std::int64_t sinceMs) override;
    void AddTraffic(std::span<const UpstreamTraffic> traffic) override;
    std::vector<TrafficRecord> TopTraffic(std::size_t limit) override;
    void RecordServed(std::span<const ServedResult> results,
                      const ScheduleSettings& schedule) override;

    std::int64_t AddSource(const SourceSettings& settings, std::int64_t nowMs) override;
    std::vector<SourceRecord> Sources() override;
    std::optional<int> RemoveSource(const std::string& name, bool withProxies) override;
    std::optional<SourceFetch> RecordSourceFetch(std::int64_t sourceId, const SourceFetch& fetch,
                                                 std::span<const PoolProxy> found,
                                                 const SourceStanding& next) override;
    void SetSourceStanding(std::int64_t sourceId, const SourceStanding& standing) override;
    std::vector<SourceFigures> SourceFiguresOf(std::int64_t nowMs) override;
    void RecordSiteResults(std::span<const SiteResult> results,
                           const BanSettings& settings) override;
    std::vector<SiteBan> SiteBans(const std::string& host, std::int64_t nowMs) override;
    void NoteProfiles(std::span<const std::string> names, std::int64_t nowMs) override;
    std::vector<ProfileDue> DueForProfile(const std::string& profile, std::int64_t nowMs,
                                          std::size_t limit) override;
    void WriteProfileResults(const std::string& profile,
                             std::span<const ProfileUpdate> updates) override;
    std::vector<ProfileCounts> ProfileCountsOf() override;

    // Bytes the file and its log take now.
    std::int64_t StoreBytes() override;
    std::optional<std::string> Lost() override;

private:
    // Runs `work` in one transaction, rolled back when it throws; SQLite's errors become
    // PoolErrors that name the file. A write transaction takes the file's write lock at
    // once; a read one sees the pool as it is and keeps no writer waiting. A quiet write
    // changes no verdict: it leaves the change stamp as it was.
    enum class Transaction { kWrite, kRead, kQuietWrite };
    void InTransaction(const std::function<void()>& work, Transaction kind = Transaction::kWrite);
    // Sets each proxy's median and 90th-percentile delay over the results of these hours.
    void RefreshDelays(std::int64_t firstHour, std::int64_t lastHour);
    // Removes the proxies of these ids with their results.
    int RemoveIds(const std::vector<std::int64_t>& ids);
    // A fetch's proxies, looked up before its write: those the pool has, and the rest.
    struct FoundProxies {
        std::vector<std::int64_t> known;
        std::vector<std::int64_t> retired;  // of the known ones, retired when looked up
        std::vector<const PoolProxy*> rest; // not in the pool, or not looked up
    };
    FoundProxies LookUpFound(std::span<const PoolProxy> found);
    // Adds a fetch's proxies, credits the new ones and makes them the source's list. In the
    // write transaction.
    void ListFound(std::int64_t sourceId, FoundProxies& found, std::int64_t nowMs,
                   SourceFetch& fetch);

    std::string path_;
    // Declared first so that it is released last: its descriptor must outlive SQLite's.
    std::unique_ptr<KeeperLock> keeper_;
    std::unique_ptr<PoolFileWatch> watch_;
    std::unique_ptr<SqliteDatabase> db_;
    // Transactions this connection committed: SQLite's data_version counts only others'.
    std::int64_t ownCommits_ = 0;
};

} // namespace pv::pool
