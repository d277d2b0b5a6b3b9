#pragma once

#include "metrics/metric_values.h"
#include "metrics/metrics_text.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace pv::serve {

// How a client came to the gateway.
enum class InboundKind : std::uint8_t { kHttp, kConnect, kSocks5 };
// What became of its request: an upstream carried it, the gateway refused it (a bad request,
// a login, a choice it cannot meet, a destination it does not reach), or no upstream could.
enum class RequestOutcome : std::uint8_t { kServed, kRefused, kFailed };
// Why a site's answer banned its upstream, or who said it did.
enum class BanKind : std::uint8_t { kStatus, kPattern, kReport };

// Requests and failures in each of the last 60 minutes, for a chart of the last hour.
struct MinuteFigures {
    std::int64_t minute = 0; // since the epoch
    std::uint64_t requests = 0;
    std::uint64_t failures = 0;
};

// What the gateway counts for Prometheus and the dashboard; any thread.
struct GatewayMetrics {
    static constexpr int kMostStatus = 600;

    GatewayMetrics();

    // A request that ended, at `nowMs` on the wall clock.
    void CountRequest(InboundKind kind, RequestOutcome outcome, std::int64_t nowMs);
    void CountStatus(int status);
    void CountBan(BanKind kind) { bans[static_cast<std::size_t>(kind)].Add(); }
    // The minutes of the last hour up to `nowMs`, oldest first; a minute without a request
    // has zeros.
    std::vector<MinuteFigures> LastHour(std::int64_t nowMs) const;
    void Write(metrics::MetricsText& text) const;

    std::array<std::array<metrics::Counter, 3>, 3> requests; // by kind, then outcome
    std::array<metrics::Counter, kMostStatus> statuses;      // answers to HTTP clients
    metrics::Histogram tries;
    metrics::Histogram addedSeconds;
    metrics::Counter receivedBytes; // from clients
    metrics::Counter sentBytes;     // to clients
    metrics::Gauge clientConnections;
    metrics::Gauge tunnels;
    std::array<metrics::Counter, 3> bans;

private:
    struct Minute {
        std::atomic<std::int64_t> minute{-1};
        std::atomic<std::uint64_t> requests{0};
        std::atomic<std::uint64_t> failures{0};
    };
    std::array<Minute, 60> minutes_;
};

} // namespace pv::serve
