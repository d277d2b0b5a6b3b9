/*
 * Turns a checked row, or a result a client saw, into a kept proxy's next standing, due time and
 * uptime. KeptResultOf builds the update from the row and finishes it through WeighAgainst.
 * AfterServed applies a client's result to a copy of the stored state.
 */
#include "pool/kept_result.h"

#include "http/request_failure.h"

#include <algorithm>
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
        // A delay text that does not parse leaves delayMs as ProxyUpdate starts it.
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
    update.revision = due.revision;
    WeighAgainst(update, due.standing, due.uptime, schedule);
    return update;
}

void WeighAgainst(ProxyUpdate& update, const ProxyStanding& standing, const UptimeRings& uptime,
                  const ScheduleSettings& schedule) {
    update.standing = AfterResult(standing, update.success, schedule);
    update.dueAtMs = SpreadDue(NextDueMs(update.standing, update.checkedAtMs, schedule),
                               update.checkedAtMs, update.id);
    // The rings are copied and the result is recorded on the copy, leaving the caller's uptime
    // untouched.
    update.uptime = uptime;
    update.uptime.Record(update.checkedAtMs, update.success);
}

std::optional<KeptStanding> AfterServed(KeptStanding kept, const ServedResult& result,
                                        const ScheduleSettings& schedule) {
    const ProxyStanding before = kept.standing;
    if (before.state == PoolState::kRetired) {
        return std::nullopt;
    }
    kept.standing = AfterResult(before, result.success, schedule);
    kept.uptime.Record(result.atMs, result.success);
    if (!result.success) {
        // A failure pulls the due time forward to the result's time, but never pushes back a due
        // time that is already earlier.
        kept.dueAtMs = std::min(kept.dueAtMs, result.atMs);
    } else if (kept.standing.state != before.state) {
        kept.dueAtMs = NextDueMs(kept.standing, result.atMs, schedule);
    }
    // Checked last, so a proxy that retires on this result is never due, whichever due time was
    // set above.
    if (kept.standing.state == PoolState::kRetired) {
        kept.dueAtMs = kNeverDue;
    }
    return kept;
}

} // namespace pv::pool
