#pragma once

#include "serve/gateway_metrics.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pv::serve {

// What became of one client's request or tunnel, for the metrics and the access log. Never
// its path, query or login: they may carry tokens.
struct GatewayRecord {
    std::int64_t atMs = 0; // when it came, on the wall clock
    std::string client;    // address:port
    InboundKind kind = InboundKind::kHttp;
    std::string method; // of an HTTP request; empty for SOCKS5
    std::string host;   // the destination's; empty when it was never read
    std::uint16_t port = 0;
    std::string upstream; // host:port of the proxy that carried it; empty: none did
    // The HTTP status the client got, or the SOCKS5 reply; none when it got neither.
    std::optional<int> status;
    RequestOutcome outcome = RequestOutcome::kRefused;
    std::uint64_t receivedBytes = 0; // from the client
    std::uint64_t sentBytes = 0;     // to the client
    std::int64_t durationMs = 0;
    int tries = 0;
    bool banned = false; // the answer that reached the client is a ban
    // From its arrival until an upstream took it; none when none did.
    std::optional<double> addedSeconds;
};

// The record as one line of JSON, its end included:
// {"time":"2026-12-16T10:00:00.123Z","client":"127.0.0.1:50000","kind":"http","method":"GET",
//  "host":"example.com","port":80,"upstream":"10.0.0.1:3128","status":200,"bytes_in":120,
//  "bytes_out":5120,"ms":41,"tries":1,"banned":false}
// (a SOCKS5 tunnel has "socks5_reply" in place of "status" and no method).
std::string AccessLogLine(const GatewayRecord& record);

// The record counted in `metrics`, at `nowMs` on the wall clock.
void CountRecord(GatewayMetrics& metrics, const GatewayRecord& record, std::int64_t nowMs);

} // namespace pv::serve
