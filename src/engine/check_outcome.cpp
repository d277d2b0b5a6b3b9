/*
 * Turns what a finished proxy check observed into the row's outcome, the reason for a failed one,
 * and how the list shows it. ClassifyCheck runs first, and its outcome is passed to
 * FailureOfCheck. IsTransientFailure then judges whether that failure merits another try.
 * StatusTextOf and StateImageOf map an outcome to its status text and state image.
 */
#include "engine/check_outcome.h"

#include "proxylist/proxy_table.h"
#include "text/program_texts.h"

namespace pv::engine {

using proxylist::RowOutcome;

RowOutcome ClassifyCheck(const CheckObservation& observed) {
    if (!observed.pageReceived) {
        // With a 5000 ms connect time-out, no page after 8000 ms gives invalid, while no page
        // after 3000 ms gives a time-out.
        return observed.delayMs > observed.connectTimeoutMs ? RowOutcome::kInvalid
                                                            : RowOutcome::kTimeout;
    }
    if (!observed.featureFound) {
        return RowOutcome::kInvalid;
    }
    // Strict comparison: 9999 ms is valid and 10000 ms is slow but valid.
    return observed.delayMs < kSlowDelayMs ? RowOutcome::kValid : RowOutcome::kSlowValid;
}

proxylist::RowFailure FailureOfCheck(const CheckObservation& observed, RowOutcome outcome) {
    using http::FailReason;
    if (proxylist::IsValid(outcome)) {
        return {};
    }
    // Precedence: a reported transfer failure comes first, then running out of time, then the HTTP
    // status, then the page itself.
    if (observed.transferFailure.reason != FailReason::kNone) {
        return observed.transferFailure;
    }
    if (observed.outOfTime) {
        return {FailReason::kNoAnswer, 0};
    }
    const int status = observed.httpStatus;
    if (status <= 0) {
        return {FailReason::kNotHttp, 0};
    }
    // A 407 after a login was sent means the login was refused; without one, it means the proxy
    // wants a login.
    if (status == 407) {
        return {observed.proxyLogin ? FailReason::kLoginRefused : FailReason::kLoginRequired, 0};
    }
    if (status < 200 || status >= 300) {
        // Only this reason keeps the status, for example 403 or 502.
        return {FailReason::kProxyStatus, static_cast<std::uint16_t>(status)};
    }
    // A 2xx reply lands here: a page without the feature, or no page at all.
    return {observed.pageReceived ? FailReason::kNoFeature : FailReason::kEmptyPage, 0};
}

bool IsTransientFailure(const proxylist::RowFailure& failure) {
    using http::FailReason;
    return failure.reason == FailReason::kConnectTimeout ||
           failure.reason == FailReason::kNoAnswer || failure.reason == FailReason::kClosed;
}

std::string_view StatusTextOf(RowOutcome outcome) {
    const text::ProgramTexts& texts = text::Texts();
    switch (outcome) {
    case RowOutcome::kValid:
    case RowOutcome::kSlowValid:
        return texts.statusValid;
    case RowOutcome::kInvalid:
        return texts.statusInvalid;
    case RowOutcome::kTimeout:
        return texts.statusTimeout;
    case RowOutcome::kUnchecked:
        // kUnchecked leaves the switch and gets the unchecked status text.
        break;
    }
    return proxylist::kUncheckedStatus;
}

int StateImageOf(RowOutcome outcome) {
    switch (outcome) {
    case RowOutcome::kValid:
        return proxylist::kValid;
    case RowOutcome::kSlowValid:
        return proxylist::kSlowValid;
    case RowOutcome::kInvalid:
    // A time-out shows the same state image as an invalid proxy.
    case RowOutcome::kTimeout:
        return proxylist::kInvalid;
    case RowOutcome::kUnchecked:
        break;
    }
    return proxylist::kNotVerified;
}

} // namespace pv::engine
