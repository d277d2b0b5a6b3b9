#pragma once

#include "pool/pool_schedule.h"
#include "pool/pool_store.h"
#include "proxylist/proxy_table.h"

#include <cstdint>

namespace pv::pool {

// What one check's row says of a kept proxy: the result, the verdict and next check that
// follow from it, and what a success learned. `bareLines`: what the run checked proxies
// without a protocol as (kNotGiven: found out, and the row then names what answered).
ProxyUpdate KeptResultOf(const DueProxy& due, const proxylist::ProxyRow& checked,
                         std::int64_t checkedAtMs, proxylist::ProxyProtocol bareLines,
                         const ScheduleSettings& schedule);

} // namespace pv::pool
