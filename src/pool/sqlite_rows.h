#pragma once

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

} // namespace pv::pool::sqlite_rows
