#pragma once

#include "cli/pool_options.h"
#include "pool/pool_store.h"
#include "pool/utc_time.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace pv::cli {

// Writes the proxies of a list one by one: as their lines give them (logins included, for
// the user's own use), or their history as JSON lines or CSV under a header line (no
// password). UTF-8.
class PoolListWriter {
public:
    PoolListWriter(ListFormat format, std::int64_t nowMs, std::ostream& out)
        : format_(format)
        , nowMs_(nowMs)
        , out_(out) {}

    void Write(const pool::PoolRecord& record);

private:
    ListFormat format_;
    std::int64_t nowMs_;
    std::ostream& out_;
    bool headerWritten_ = false;
};

// The figures of `pool stats`, a line each.
void WritePoolStats(const pool::PoolStats& stats, const std::vector<pool::ProfileCounts>& profiles,
                    std::int64_t nowMs, std::ostream& out);

} // namespace pv::cli
