#pragma once

#include "proxylist/row_outcome.h"
#include "proxylist/row_reveal.h"

#include <cstdint>
#include <string_view>

namespace pv::engine {

class Application;

// Verifies one row of the proxy list on a pool worker: fetches the run's URL through the
// row's proxy, with its protocol and login, waiting in one-second steps and giving up early
// when the pool stops, searches the page for the feature, writes delay, status, image and
// why it failed into the row and counts the outcome. A row without a protocol is tried as the
// run says; when the run says "find out", it is tried as HTTP, SOCKS5, SOCKS4 and HTTPS in
// turn while the proxy answers as if it spoke another, all within one check's time, and
// takes the protocol that answered. When the run's page is a judge page, each request
// carries a fresh token, and a valid row records the exit address and anonymity level the
// judge's echo shows; with a country database, the country of the exit address or else of
// the proxy's host. A run's minimum anonymity makes a valid row that hides less invalid.
// No lock is held during network calls.
void ProxyCheckTask(Application& app, std::int32_t row);

// Writes one row's result (the outcome with its delay, status and image, together) and
// scrolls the row after it into view when it is the furthest finished row so far; under the
// lock.
void WriteResult(Application& app, std::int32_t row, proxylist::RowOutcome outcome,
                 std::string_view delay, proxylist::RowFailure failure = {},
                 const proxylist::RowReveal& reveal = {});

// Fails the row as a check that reached nothing would, for `reason`, and counts it, without
// a request: for a row whose address or line cannot be checked as it shows.
void FailWithoutConnecting(Application& app, std::int32_t row, http::FailReason reason);

// How many one-second waits a verify time-out allows: the seconds, rounded up.
int WaitCountFor(std::int32_t verifyTimeoutMs);

} // namespace pv::engine
