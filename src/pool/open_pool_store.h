#pragma once

#include "pool/pool_proxy.h"
#include "pool/pool_store.h"

#include <memory>
#include <string>

namespace pv::pool {

struct StoreOpenOptions {
    PoolShard shard;
    ScheduleSettings schedule; // a keeper's
};

// The pool at `where`: a redis:// URL, or else the path of a pool file. Throws PoolError with
// a message for the user when it cannot be opened as `access` asks.
std::unique_ptr<PoolStore> OpenPoolStore(const std::string& where, StoreAccess access,
                                         const StoreOpenOptions& options = {});

} // namespace pv::pool
