#pragma once

#include "pool/pool_proxy.h"
#include "pool/pool_store.h"
#include "pool/redis_link.h"

#include <chrono>
#include <string>

namespace pv::pool {

struct RedisStoreOptions {
    // The proxies a keeper checks (Due, NextDueMs, its share of Upkeep); everything else sees
    // the whole pool.
    PoolShard shard;
    // What a keeper's result is weighed against again when another writer changed the
    // proxy's record since it was read.
    ScheduleSettings schedule;
    std::chrono::milliseconds timeout{5000};
};

// A pool on a Redis server that any number of keepers, servers and adders on any machines
// share. Every change of a proxy is made by a Lua script (redis_scripts.h), so that no two
// writers lose or double a result: a result meets the record it was weighed against, or is
// weighed again against the record as it is now, and a write tried again is recognised. The
// keys are laid out in redis_pool_keys.h and the README ("pv:" and the rest).
class RedisPoolStore final : public PoolStore {
public:
    // Connects at once: throws PoolError when Redis cannot be reached, is not Redis, refuses
    // the login, or (for anything but kAdd) holds no pool.
    RedisPoolStore(const RedisAddress& address, StoreAccess access, RedisStoreOptions options);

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
    std::int64_t StoreBytes() override;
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

    // A proxy's record and what a writer needs to know of it besides.
    struct StoredRecord {
        PoolRecord record; // id 0: the proxy is gone
        std::int64_t revision = 0;
        int bucket = 0;
    };

private:
    // A result to write, as the script takes it, and the record it was weighed against.
    struct Change {
        std::int64_t id = 0;
        std::int64_t revision = 0;
        std::vector<std::string> arguments; // after the id and the revision
    };
    // Writes changes, each only onto the record it was made for; those whose record changed
    // meanwhile are made again by `remake` from the record as it is now, until they land.
    // Changes whose proxy is gone are dropped, as is a change `remake` gives up (nothing).
    using Remake = std::function<std::optional<Change>(std::size_t index, const StoredRecord& now)>;
    void WriteChanges(std::vector<std::optional<Change>> changes, const Remake& remake);
    // The records of these ids, read in one pipeline; an id that is gone gives id 0.
    std::vector<StoredRecord> Records(const std::vector<std::int64_t>& ids);
    // Hands every proxy's id and bucket to `each`, a slice at a time.
    void ForEachId(const std::function<void(std::int64_t id, int bucket)>& each);
    // The same for the proxies in one state.
    void ForEachIdIn(PoolState state, const std::function<void(std::int64_t id)>& each);
    std::vector<int> ShardBuckets() const;
    // Throws PoolError when the pool's marker key is gone.
    void RequirePool();
    // When the first proxy of these buckets falls due.
    std::optional<std::int64_t> NextDueIn(const std::vector<int>& buckets);
    void SumOldHours(std::int64_t nowMs);
    void RefreshDelays(std::int64_t nowMs);
    void ForgetEndedBans(std::int64_t nowMs);
    void DropUnseenProfiles(std::int64_t nowMs);
    // Queues calls of the add script for `proxies`, a hundred a call: for a fetch of a source,
    // with its id and the key of the list being made.
    void AppendAdds(std::span<const PoolProxy> proxies, std::int64_t nowMs,
                    const std::string& source, const std::string& listing);
    // Runs a script that answers a number; throws PoolError for an error.
    std::int64_t NumberOf(std::vector<std::string> command);
    // The members of a set, a slice at a time.
    void ForEachMember(const std::string& key, const std::function<void(std::int64_t id)>& each);

    RedisLink link_;
    RedisStoreOptions options_;
    std::string addScript_;
    std::string removeScript_;
    std::string writeScript_;
    std::string delaysScript_;
    std::string addSourceScript_;
    std::string recordFetchScript_;
    std::string setSourceScript_;
    std::string removeSourceScript_;
    std::string recordSiteScript_;
    std::string forgetBansScript_;
    std::string writeProfileScript_;
    std::string addTrafficScript_;
};

} // namespace pv::pool
