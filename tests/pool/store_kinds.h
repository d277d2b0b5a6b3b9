#pragma once

#include "pool/open_pool_store.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::pool {

inline constexpr std::int64_t kMinute = 60 * 1000;
inline constexpr std::int64_t kHour = 60 * kMinute;
inline constexpr std::int64_t kDay = 24 * kHour;
inline constexpr std::int64_t kStart = 20000 * kDay;

enum class StoreKind { kSqlite, kRedis };

std::string StoreKindName(const testing::TestParamInfo<StoreKind>& info);

// A pool of one kind made for one test: a file in a folder of its own, or a database on a
// redis-server of its own.
class StoreMaker {
public:
    explicit StoreMaker(StoreKind kind);
    // The pool's file or URL; empty when its server could not start.
    std::string Where() const;
    std::unique_ptr<PoolStore> Open(StoreAccess access, const StoreOpenOptions& options = {});
    testing_support::RedisServer* Redis() { return redis_.get(); }

private:
    StoreKind kind_;
    testing_support::TempDir dir_;
    std::unique_ptr<testing_support::RedisServer> redis_;
};

std::vector<PoolProxy> ProxiesOf(const std::vector<std::string>& lines);
// The update a keeper writes for one check of `due`.
ProxyUpdate UpdateOf(const DueProxy& due, std::int64_t at, bool success, std::int64_t delay = 0);
std::vector<std::string> HostsOf(const std::vector<PoolRecord>& records);

} // namespace pv::pool
