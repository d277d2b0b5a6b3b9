#pragma once

#include "pool/pool_proxy.h"
#include "pool/sqlite_db.h"
#include "pool/stored_numbers.h"

// How the pool's SQLite store writes its rows.
namespace pv::pool::sqlite_rows {

using namespace stored_numbers;

// Appends one raw result to a proxy's results of its hour.
inline constexpr const char* kAppendSampleSql =
    "INSERT INTO samples(hour, proxy_id, data) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(hour, proxy_id) DO UPDATE "
    // || gives text, whose length stops at a zero byte: kept a blob.
    "SET data = CAST(data || excluded.data AS BLOB)";

// Binds what makes a proxy one proxy to parameters 1 to 5: protocol, host, port, user and
// password, the columns of the proxies' unique index.
inline void BindIdentity(SqliteStatement& statement, const PoolProxy& proxy) {
    statement.Bind(1, static_cast<std::int64_t>(proxy.protocol))
        .Bind(2, proxy.host)
        .Bind(3, proxy.port)
        .Bind(4, proxy.user)
        .Bind(5, proxy.password);
}

} // namespace pv::pool::sqlite_rows
