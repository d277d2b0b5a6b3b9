#include "pool/store_kinds.h"

namespace pv::pool {

std::string StoreKindName(const testing::TestParamInfo<StoreKind>& info) {
    return info.param == StoreKind::kSqlite ? "Sqlite" : "Redis";
}

StoreMaker::StoreMaker(StoreKind kind)
    : kind_(kind) {
    if (kind == StoreKind::kRedis) {
        redis_ = std::make_unique<testing_support::RedisServer>();
    }
}

std::string StoreMaker::Where() const {
    if (kind_ == StoreKind::kSqlite) {
        return dir_.File("pool.db");
    }
    return redis_->Started() ? redis_->Url() : std::string();
}

std::unique_ptr<PoolStore> StoreMaker::Open(StoreAccess access, const StoreOpenOptions& options) {
    return OpenPoolStore(Where(), access, options);
}

std::vector<PoolProxy> ProxiesOf(const std::vector<std::string>& lines) {
    std::vector<PoolProxy> proxies;
    for (const std::string& line : lines) {
        if (std::optional<PoolProxy> proxy = PoolProxyOfLine(line)) {
            proxies.push_back(*proxy);
        }
    }
    return proxies;
}

ProxyUpdate UpdateOf(const DueProxy& due, std::int64_t at, bool success, std::int64_t delay) {
    const ScheduleSettings settings;
    ProxyUpdate update;
    update.id = due.id;
    update.revision = due.revision;
    update.checkedAtMs = at;
    update.success = success;
    update.delayMs = delay;
    update.reason = success ? "" : "refused";
    update.standing = AfterResult(due.standing, success, settings);
    update.dueAtMs = NextDueMs(update.standing, at, settings);
    update.uptime = due.uptime;
    update.uptime.Record(at, success);
    if (success) {
        update.country = "DE";
        update.anonymity = judge::Anonymity::kElite;
    }
    return update;
}

std::vector<std::string> HostsOf(const std::vector<PoolRecord>& records) {
    std::vector<std::string> hosts;
    for (const PoolRecord& record : records) {
        hosts.push_back(record.proxy.host + ":" + record.proxy.port);
    }
    return hosts;
}

} // namespace pv::pool
