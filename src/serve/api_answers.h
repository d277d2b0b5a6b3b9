#pragma once

#include "metrics/metrics_page.h"
#include "pool/pool_store.h"
#include "serve/ban_book.h"
#include "serve/gateway_metrics.h"
#include "serve/live_set.h"
#include "server/http_head.h"

#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace pv::serve {

struct ApiAnswer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string extraHeaders; // each line ending in CRLF
};

// What answering needs beside the request: the live set, the time, a source of chance, and
// where what a client reports goes.
struct ApiContext {
    const LiveSet& live;
    std::int64_t nowMs = 0;
    std::mt19937_64& random;
    // Takes a result; false when it was left out (see LiveSetSource::Record).
    const std::function<bool(pool::ServedResult)>& record;
    // The bans sites gave the proxies, and where a client's report of one goes.
    BanBook& bans;
    // Why the store could not be read of late; empty when it can.
    std::string storeError;
    // The set is too old to hand out: the store has not been read for too long.
    bool stale = false;
    // What a refusal says then, with the time the set is kept.
    std::string staleReason;
    // What GET /metrics answers; none: the path is not served.
    const metrics::MetricsPage* metrics = nullptr;
    // Only /metrics is served (a port for Prometheus alone).
    bool metricsOnly = false;
    // The gateway beside the API, when there is one: where a client's report of a ban is
    // counted, and its last hour.
    GatewayMetrics* gateway = nullptr;
    // The proxies that carried the most, and the keeper's cycles of the last week.
    const std::vector<pool::TrafficRecord>* topTraffic = nullptr;
    const std::vector<pool::CycleFigures>* history = nullptr;
};

// The answer to one request of the pool's API:
//   GET  /health
//   GET  /proxies?protocol=&country=&anonymity=&max_delay=&min_uptime=&source=&host=&profile=
//        &limit=&format=    (host: none banned at that host; profile: live for it too)
//   GET  /random?count=N (and the same filters)
//   GET  /stats?upstreams=1   (upstreams: with the proxies that carried the most)
//   GET  /dashboard/data
//   GET  /sources
//   GET  /bans?host=
//   GET  /metrics      (Prometheus' text format, when the context has a page)
//   POST /report  {"proxy": URL or any notation a list takes, "ok": false}, or
//                 {"proxy": ..., "host": HOST, "banned": true or false}
// JSON, or one proxy URL a line with format=txt. A request it cannot read gets 400 with a JSON
// error; an unknown path 404; a known path asked with another method 405.
ApiAnswer AnswerApiRequest(const server::RequestHead& request, std::string_view body,
                           const ApiContext& context);

// The JSON error body every refusal carries: {"error": message}.
std::string JsonError(std::string_view message);

} // namespace pv::serve
