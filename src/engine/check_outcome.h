#pragma once

#include "http/request_failure.h"
#include "proxylist/row_outcome.h"

#include <cstdint>
#include <string_view>

namespace pv::engine {

// The delay from which a valid proxy counts as slow.
inline constexpr std::int64_t kSlowDelayMs = 10000;

// What a finished check observed.
struct CheckObservation {
    bool pageReceived = false; // a complete, non-empty page arrived within the verify time-out
    bool featureFound = false; // and it holds the feature
    std::int64_t delayMs = 0;  // from sending the request to the end of the wait
    std::int32_t connectTimeoutMs = 0;
    // Why the request failed, as it reported; kNone when a response came or time ran out.
    http::RequestFailure transferFailure;
    int httpStatus = 0;      // of the response that came, if one did
    bool outOfTime = false;  // the verify time-out ended the wait
    bool proxyLogin = false; // the request gave the proxy a login
};

// The outcome of a check. Without a page, a delay beyond the connect time-out means the
// proxy answered (or kept the connection) and gave nothing usable: invalid; within it, the
// proxy never got that far: a time-out.
proxylist::RowOutcome ClassifyCheck(const CheckObservation& observed);

// Why an outcome other than valid came about; kNone for a valid one.
proxylist::RowFailure FailureOfCheck(const CheckObservation& observed,
                                     proxylist::RowOutcome outcome);

// Whether a failure may pass if the check is made again: a time-out, no answer, a connection
// the proxy dropped. A refusal, a refused login or a wrong protocol is the proxy's answer.
bool IsTransientFailure(const proxylist::RowFailure& failure);

// The status text and state image that show an outcome in the list.
std::string_view StatusTextOf(proxylist::RowOutcome outcome);
int StateImageOf(proxylist::RowOutcome outcome);

} // namespace pv::engine
