/*
 * Counts the gateway's requests, answers, tries, added latency, bytes and bans, and writes them as
 * Prometheus text. Counters and histograms take adds from any thread. A ring of 60 minute slots
 * keeps requests and failures for each minute, for the dashboard's chart of the last hour. Each
 * slot is stamped with its minute since the epoch, so a reader can tell a current count from one
 * left an hour before.
 */
#include "serve/gateway_metrics.h"

#include <string>

namespace pv::serve {

namespace {

constexpr std::array<double, 8> kTriesBounds = {1, 2, 3, 4, 5, 6, 8, 10};
constexpr std::int64_t kMinuteMs = 60 * 1000;
// Indexed by the enums' values in their order, and all three arrays have three names; an enum that
// gains a member needs a name here and wider loops in Write.
constexpr const char* kKindNames[] = {"http", "connect", "socks5"};
constexpr const char* kOutcomeNames[] = {"served", "refused", "failed"};
constexpr const char* kBanNames[] = {"status", "pattern", "report"};

} // namespace

GatewayMetrics::GatewayMetrics()
    : tries(kTriesBounds)
    , addedSeconds(metrics::kSecondsBounds) {}

// Adds to the all-time counter and to the slot of the current minute. For example, nowMs 7,230,000
// is minute 120 and slot 0; minute 180, an hour later, lands in slot 0 again and must clear it
// first.
void GatewayMetrics::CountRequest(InboundKind kind, RequestOutcome outcome, std::int64_t nowMs) {
    requests[static_cast<std::size_t>(kind)][static_cast<std::size_t>(outcome)].Add();
    const std::int64_t minute = nowMs / kMinuteMs;
    Minute& slot = minutes_[static_cast<std::size_t>(minute % 60)];
    // The first request of a new minute clears what the slot held an hour ago; one that
    // races it may be lost, which a chart of the last hour can bear.
    std::int64_t held = slot.minute.load(std::memory_order_relaxed);
    // The compare-exchange lets one thread move the stamp, so the counts are cleared once a minute
    // and not by each request that sees the old stamp.
    if (held != minute && slot.minute.compare_exchange_strong(held, minute)) {
        slot.requests.store(0, std::memory_order_relaxed);
        slot.failures.store(0, std::memory_order_relaxed);
    }
    slot.requests.fetch_add(1, std::memory_order_relaxed);
    if (outcome == RequestOutcome::kFailed) {
        slot.failures.fetch_add(1, std::memory_order_relaxed);
    }
}

// Statuses 1 to 599 each have their own counter; 0 and anything from 600 up are dropped and do not
// index past the array.
void GatewayMetrics::CountStatus(int status) {
    if (status > 0 && status < kMostStatus) {
        statuses[static_cast<std::size_t>(status)].Add();
    }
}

// Gives 60 entries, from minute last-59 to last. A slot stamped with another minute holds counts
// from an hour or more before, or none since start (stamp -1), so that entry keeps zeros. For
// example, at minute 200 the slot is 20, and if its stamp is 140 the entry reads zero.
std::vector<MinuteFigures> GatewayMetrics::LastHour(std::int64_t nowMs) const {
    const std::int64_t last = nowMs / kMinuteMs;
    std::vector<MinuteFigures> hour;
    for (std::int64_t minute = last - 59; minute <= last; ++minute) {
        const Minute& slot = minutes_[static_cast<std::size_t>(minute % 60)];
        MinuteFigures figures{.minute = minute};
        if (slot.minute.load(std::memory_order_relaxed) == minute) {
            figures.requests = slot.requests.load(std::memory_order_relaxed);
            figures.failures = slot.failures.load(std::memory_order_relaxed);
        }
        hour.push_back(figures);
    }
    return hour;
}

void GatewayMetrics::Write(metrics::MetricsText& text) const {
    text.Family("proxy_verifier_gateway_requests_total", "counter",
                "Requests and tunnels the gateway ended, by how they came and what became of "
                "them.");
    // Every kind and outcome pair is written, zero or not, so each series exists from the start.
    for (std::size_t kind = 0; kind < 3; ++kind) {
        for (std::size_t outcome = 0; outcome < 3; ++outcome) {
            text.Sample("proxy_verifier_gateway_requests_total",
                        {{"kind", kKindNames[kind]}, {"outcome", kOutcomeNames[outcome]}},
                        requests[kind][outcome].Value());
        }
    }
    text.Family("proxy_verifier_gateway_answers_total", "counter",
                "HTTP answers the gateway gave its clients, by status code.");
    // Only statuses seen at least once are written, which keeps 600 mostly empty series out of the
    // text.
    for (int status = 0; status < kMostStatus; ++status) {
        if (const std::uint64_t n = statuses[static_cast<std::size_t>(status)].Value(); n > 0) {
            text.Sample("proxy_verifier_gateway_answers_total", {{"code", std::to_string(status)}},
                        n);
        }
    }
    text.Family("proxy_verifier_gateway_tries_per_request", "histogram",
                "Upstreams tried for each request that reached the pool.");
    text.Histogram("proxy_verifier_gateway_tries_per_request", {}, tries.Snapshot());
    text.Family("proxy_verifier_gateway_added_latency_seconds", "histogram",
                "Time from a request's arrival until an upstream took it: picking, connecting "
                "and retries.");
    text.Histogram("proxy_verifier_gateway_added_latency_seconds", {}, addedSeconds.Snapshot());
    text.Single("proxy_verifier_gateway_received_bytes_total", "counter",
                "Bytes the gateway received from its clients.", receivedBytes.Value());
    text.Single("proxy_verifier_gateway_sent_bytes_total", "counter",
                "Bytes the gateway sent to its clients.", sentBytes.Value());
    text.Single("proxy_verifier_gateway_client_connections", "gauge",
                "Client connections open now.", clientConnections.Value());
    text.Single("proxy_verifier_gateway_tunnels", "gauge", "Tunnels open now.", tunnels.Value());
    text.Family("proxy_verifier_gateway_bans_total", "counter",
                "Bans of an upstream at a site, by what told of them.");
    for (std::size_t kind = 0; kind < 3; ++kind) {
        text.Sample("proxy_verifier_gateway_bans_total", {{"reason", kBanNames[kind]}},
                    bans[kind].Value());
    }
}

} // namespace pv::serve
