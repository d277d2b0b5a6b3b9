#pragma once

#include "pool/pool_schedule.h"
#include "pool/pool_store.h"
#include "proxylist/proxy_table.h"

#include <cstdint>
#include <optional>

namespace pv::pool {

// What one check's row says of a kept proxy: the result, the verdict and next check that
// follow from it, and what a success learned. `bareLines`: what the run checked proxies
// without a protocol as (kNotGiven: found out, and the row then names what answered).
ProxyUpdate KeptResultOf(const DueProxy& due, const proxylist::ProxyRow& checked,
                         std::int64_t checkedAtMs, proxylist::ProxyProtocol bareLines,
                         const ScheduleSettings& schedule);

// Weighs a check's result against the standing and uptime the proxy has now: its verdict, next
// check and uptime follow from them.
void WeighAgainst(ProxyUpdate& update, const ProxyStanding& standing, const UptimeRings& uptime,
                  const ScheduleSettings& schedule);

// A proxy's standing as a served result is weighed against.
struct KeptStanding {
    ProxyStanding standing;
    UptimeRings uptime;
    std::int64_t dueAtMs = 0;
};

// What a result a client saw makes of a proxy's standing. A failure makes the proxy due at
// once; a success moves its next check only when its state changed. Nothing for a retired
// proxy: what clients see of it no longer counts.
std::optional<KeptStanding> AfterServed(KeptStanding kept, const ServedResult& result,
                                        const ScheduleSettings& schedule);

} // namespace pv::pool
