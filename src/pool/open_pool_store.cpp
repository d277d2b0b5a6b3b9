#include "pool/open_pool_store.h"

#include "pool/redis_pool_store.h"
#include "pool/sqlite_pool_store.h"

namespace pv::pool {

std::unique_ptr<PoolStore> OpenPoolStore(const std::string& where, StoreAccess access,
                                         const StoreOpenOptions& options) {
    if (IsRedisUrl(where)) {
        std::string error;
        const std::optional<RedisAddress> address = ParseRedisUrl(where, error);
        if (!address) {
            throw PoolError(error);
        }
        return std::make_unique<RedisPoolStore>(
            *address, access,
            RedisStoreOptions{.shard = options.shard, .schedule = options.schedule});
    }
    // A file has one keeper, so more than one shard is refused before anything is opened.
    if (options.shard.count > 1) {
        throw PoolError("a pool file has one keeper: shards share a pool on Redis "
                        "(--store redis://HOST:PORT)");
    }
    return std::make_unique<SqlitePoolStore>(where, access);
}

} // namespace pv::pool
