#pragma once

#include "pool/site_bans.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace pv::serve {

// The runs of bans sites gave the pool's proxies, as the servers weigh them: the store's, as
// last read, with what this process saw since on top, so that a ban counts from the moment it
// is seen. It keeps what the store is yet to be told. Any thread.
class BanBook {
public:
    explicit BanBook(pool::BanSettings settings)
        : settings_(settings) {}

    // What a site did with a request a proxy carried there (its host as SiteHost gives it): a
    // ban starts or lengthens the pair's run, an answer ends it. Only what changes a run goes
    // on to the store.
    void Record(pool::SiteResult result);
    // Whether the proxy is banned at the host at `nowMs`.
    bool Banned(std::int64_t id, const std::string& host, std::int64_t nowMs) const;
    // The proxies banned at the host at `nowMs`.
    std::vector<std::int64_t> BannedAt(const std::string& host, std::int64_t nowMs) const;
    // The pairs banned at `nowMs`, of `host` (empty: every host), by host, then id.
    std::vector<pool::SiteBan> Active(const std::string& host, std::int64_t nowMs) const;
    // How many pairs and hosts have a ban at `nowMs`.
    struct Counts {
        int pairs = 0;
        int hosts = 0;
    };
    Counts CountActive(std::int64_t nowMs) const;

    // The results the store is yet to be told, taken to be written.
    std::vector<pool::SiteResult> TakeUnwritten();
    // Results whose write failed: told with the next write.
    void PutBack(std::vector<pool::SiteResult> results);
    // The store's runs, as read after the last write: they replace what the book held, and
    // what was seen since that write is weighed on top of them again.
    void Replace(const std::vector<pool::SiteBan>& stored);

    const pool::BanSettings& Settings() const { return settings_; }

private:
    void Apply(const pool::SiteResult& result);

    const pool::BanSettings settings_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::unordered_map<std::int64_t, pool::SiteBan>> runs_;
    std::vector<pool::SiteResult> unwritten_;
};

} // namespace pv::serve
