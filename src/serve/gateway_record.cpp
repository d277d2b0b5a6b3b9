/*
 * Turns one finished request's record into a line of JSON for the access log, and adds the record
 * to the gateway's metrics. AccessLogLine writes its fields in a fixed order and names the status
 * field after how the client came. CountRecord keeps SOCKS5 replies out of the HTTP status counts.
 */
#include "serve/gateway_record.h"

#include "pool/utc_time.h"

#include <nlohmann/json.hpp>

namespace pv::serve {

namespace {

std::string TimeWithMilliseconds(std::int64_t ms) {
    std::string time = pool::UtcTime(ms);
    // Folds the remainder into 0..999 even before the epoch: ms -1 gives -1 + 1000 = 999. The five
    // chars hold '.', three digits and the NUL.
    const std::int64_t fraction = ((ms % 1000) + 1000) % 1000;
    char digits[5];
    std::snprintf(digits, sizeof digits, ".%03d", static_cast<int>(fraction));
    time.insert(time.size() - 1, digits);
    return time;
}

constexpr const char* kKindNames[] = {"http", "connect", "socks5"};

} // namespace

std::string AccessLogLine(const GatewayRecord& record) {
    // ordered_json keeps keys in the order they are set, so every line lists its fields alike.
    nlohmann::ordered_json line;
    line["time"] = TimeWithMilliseconds(record.atMs);
    line["client"] = record.client;
    line["kind"] = kKindNames[static_cast<std::size_t>(record.kind)];
    if (record.kind != InboundKind::kSocks5) {
        line["method"] = record.method;
    }
    line["host"] = record.host;
    line["port"] = record.port;
    line["upstream"] = record.upstream;
    const char* statusKey = record.kind == InboundKind::kSocks5 ? "socks5_reply" : "status";
    line[statusKey] = record.status ? nlohmann::ordered_json(*record.status) : nullptr;
    line["bytes_in"] = record.receivedBytes;
    line["bytes_out"] = record.sentBytes;
    line["ms"] = record.durationMs;
    line["tries"] = record.tries;
    line["banned"] = record.banned;
    // A host that is not UTF-8 is written with replacement characters rather than lost.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void CountRecord(GatewayMetrics& metrics, const GatewayRecord& record, std::int64_t nowMs) {
    metrics.CountRequest(record.kind, record.outcome, nowMs);
    if (record.status && record.kind != InboundKind::kSocks5) {
        metrics.CountStatus(*record.status);
    }
    // A record with no tries never reached the pool, so it stays out of the tries histogram.
    if (record.tries > 0) {
        metrics.tries.Observe(record.tries);
    }
    if (record.addedSeconds) {
        metrics.addedSeconds.Observe(*record.addedSeconds);
    }
    metrics.receivedBytes.Add(record.receivedBytes);
    metrics.sentBytes.Add(record.sentBytes);
}

} // namespace pv::serve
