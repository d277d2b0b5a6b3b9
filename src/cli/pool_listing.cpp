/*
 * Writes pool records and statistics for the pool commands. PoolListWriter turns each record into
 * its raw list line for text output, or into an ordered JSON object that becomes one JSON line or
 * one CSV line, so JSON keys and CSV columns share one order. Stored text is code page 936 and is
 * converted to UTF-8. Absent values become JSON null.
 */
#include "cli/pool_listing.h"

#include "cli/csv_field.h"
#include "judge/anonymity.h"
#include "text/code_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

namespace pv::cli {

namespace {

using nlohmann::ordered_json;
using pool::UtcTime;

// Lists are mostly ASCII, which needs no conversion.
std::string Utf8Of(const std::string& cp936) {
    // Bytes below 0x80 are the same in both encodings, so an all-ASCII string is returned as it
    // is; only other strings are converted.
    const bool ascii = std::all_of(cp936.begin(), cp936.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? cp936 : text::Cp936ToUtf8(cp936);
}

ordered_json TextOrNull(const std::string& cp936) {
    // Empty text becomes null, not an empty string.
    return cp936.empty() ? ordered_json() : ordered_json(Utf8Of(cp936));
}

template <typename T>
ordered_json NumberOrNull(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json();
}

ordered_json TimeOrNull(const std::optional<std::int64_t>& ms) {
    return ms ? ordered_json(UtcTime(*ms)) : ordered_json();
}

// Rounds to one decimal: 87.46 becomes 874.6, rounds to 875 and gives 87.5. The result is null
// when the window gives no figure.
ordered_json Uptime(const pool::UptimeRings& rings, pool::UptimeRings::Window window,
                    std::int64_t nowMs) {
    const std::optional<double> percent = rings.UptimePercent(window, nowMs);
    return percent ? ordered_json(std::round(*percent * 10) / 10) : ordered_json();
}

// A record's fields, in the order JSON lines and CSV columns give them.
ordered_json RecordFields(const pool::PoolRecord& record, std::int64_t nowMs) {
    // A proxy listed without a protocol shows the protocol it was checked as.
    const proxylist::ProxyProtocol protocol =
        record.proxy.protocol != proxylist::ProxyProtocol::kNotGiven ? record.proxy.protocol
                                                                     : record.checkedAs;
    ordered_json fields;
    fields["host"] = Utf8Of(record.proxy.host);
    fields["port"] = Utf8Of(record.proxy.port);
    fields["protocol"] = TextOrNull(std::string(proxylist::ProtocolName(protocol)));
    fields["user"] = TextOrNull(record.proxy.user);
    fields["state"] = std::string(pool::PoolStateName(record.standing.state));
    fields["failures_in_a_row"] = record.standing.consecutiveFailures;
    fields["first_seen"] = UtcTime(record.firstSeenMs);
    fields["last_checked"] = TimeOrNull(record.lastCheckedMs);
    fields["last_success"] = TimeOrNull(record.lastSuccessMs);
    // Retired records give null for next_check whatever dueAtMs holds.
    fields["next_check"] = record.standing.state == pool::PoolState::kRetired
                               ? ordered_json()
                               : ordered_json(UtcTime(record.dueAtMs));
    fields["last_error"] = TextOrNull(record.lastReason);
    fields["delay"] = NumberOrNull(record.delayMs);
    fields["delay_median_24h"] = NumberOrNull(record.delayMedianMs);
    fields["delay_p90_24h"] = NumberOrNull(record.delayP90Ms);
    fields["uptime_1h"] = Uptime(record.uptime, pool::UptimeRings::kHour, nowMs);
    fields["uptime_24h"] = Uptime(record.uptime, pool::UptimeRings::kDay, nowMs);
    fields["uptime_7d"] = Uptime(record.uptime, pool::UptimeRings::kWeek, nowMs);
    fields["exit_ip"] = TextOrNull(record.exitAddress);
    fields["anonymity"] = TextOrNull(std::string(judge::AnonymityName(record.anonymity)));
    fields["country"] = TextOrNull(record.country);
    // What gateways carried through it.
    fields["requests"] = record.traffic.requests;
    fields["request_failures"] = record.traffic.failures;
    fields["bytes_in"] = record.traffic.bytesIn;
    fields["bytes_out"] = record.traffic.bytesOut;
    fields["last_used"] = TimeOrNull(record.traffic.lastUsedMs);
    return fields;
}

// One decimal place: 1,572,864 bytes gives 1.5 MiB.
std::string Mebibytes(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

} // namespace

// headerWritten_ lives in the writer and is passed to each CSV call, so the header state carries
// across the rows of one listing.
void PoolListWriter::Write(const pool::PoolRecord& record) {
    if (format_ == ListFormat::kText) {
        out_ << Utf8Of(record.proxy.line) << '\n';
        return;
    }
    const ordered_json fields = RecordFields(record, nowMs_);
    if (format_ == ListFormat::kJsonLines) {
        // With the replace handler, bytes that are not valid UTF-8 are replaced instead of making
        // dump throw.
        out_ << fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return;
    }
    WriteCsvLine(fields, headerWritten_, out_);
}

// The total is the sum of the four states. Next check reads "none" with no due time, "now" when
// the due time is at or before nowMs, and otherwise its UTC time.
void WritePoolStats(const pool::PoolStats& stats, const std::vector<pool::ProfileCounts>& profiles,
                    std::int64_t nowMs, std::ostream& out) {
    using pool::PoolState;
    const auto count = [&stats](PoolState state) { return stats.proxies[static_cast<int>(state)]; };
    out << "proxies: "
        << count(PoolState::kNew) + count(PoolState::kLive) + count(PoolState::kDead) +
               count(PoolState::kRetired)
        << "\nlive: " << count(PoolState::kLive) << "\ndead: " << count(PoolState::kDead)
        << "\nnew: " << count(PoolState::kNew) << "\nretired: " << count(PoolState::kRetired)
        << "\ndue now: " << stats.dueNow << "\nnext check: "
        << (!stats.nextDueMs            ? std::string("none")
            : *stats.nextDueMs <= nowMs ? std::string("now")
                                        : UtcTime(*stats.nextDueMs))
        << "\nchecks in the last hour: " << stats.checksLastHour
        << "\nchecks in the last day: " << stats.checksLastDay
        << "\nstore: " << Mebibytes(stats.storeBytes) << '\n';
    // One line per kept profile, giving its live and dead counts and when it was last checked for.
    for (const pool::ProfileCounts& profile : profiles) {
        const auto of = [&profile](PoolState state) {
            return profile.states[static_cast<std::size_t>(state)];
        };
        out << "profile " << profile.profile << ": live " << of(PoolState::kLive) << ", dead "
            << of(PoolState::kDead) << " (last checked for " << UtcTime(profile.seenMs) << ")\n";
    }
    out << std::flush;
}

} // namespace pv::cli
