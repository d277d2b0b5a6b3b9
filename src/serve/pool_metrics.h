#pragma once

#include "metrics/metrics_text.h"
#include "serve/ban_book.h"
#include "serve/live_set.h"

#include <cstdint>

namespace pv::serve {

// How many countries the live proxies are told by; the rest add up under "other", so that a
// pool from everywhere keeps Prometheus' series few.
inline constexpr std::size_t kMostCountryLabels = 20;

// The pool as the live set last read it: proxies by state, the live ones by protocol,
// anonymity, country and source, each profile's by state, the bans in force, and whether the
// store answers (`storeUp`).
void WritePoolMetrics(metrics::MetricsText& text, const LiveSet& live, BanBook::Counts bans,
                      bool storeUp);

} // namespace pv::serve
