#include "pool/kept_result.h"

#include "http/request_failure.h"

#include <charconv>

namespace pv::pool {

ProxyUpdate KeptResultOf(const DueProxy& due, const proxylist::ProxyRow& checked,
                         std::int64_t checkedAtMs, proxylist::ProxyProtocol bareLines,
                         const ScheduleSettings& schedule) {
    ProxyUpdate update;
    update.id = due.id;
    update.checkedAtMs = checkedAtMs;
    update.success = proxylist::IsValid(checked.outcome);
    if (update.success) {
        const std::string& delay = checked.delay;
        std::from_chars(delay.data(), delay.data() + delay.size(), update.delayMs);
        update.checkedAs =
            checked.protocol != proxylist::ProxyProtocol::kNotGiven ? checked.protocol : bareLines;
        if (checked.reveal) {
            update.exitAddress = checked.reveal->exitAddress;
            update.anonymity = checked.reveal->anonymity;
            update.country = checked.reveal->country;
        }
    } else {
        update.reason = http::FailureText(checked.failure);
    }
    update.standing = AfterResult(due.standing, update.success, schedule);
    update.dueAtMs = NextDueMs(update.standing, checkedAtMs, schedule);
    update.uptime = due.uptime;
    update.uptime.Record(checkedAtMs, update.success);
    return update;
}

} // namespace pv::pool
