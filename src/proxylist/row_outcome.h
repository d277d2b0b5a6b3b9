#pragma once

#include "http/request_failure.h"

#include <cstdint>
#include <string_view>

namespace pv::proxylist {

// What the last check of a row found, kept with the row beside the texts that show it.
enum class RowOutcome : std::uint8_t {
    kUnchecked, // no check has written the row
    kValid,     // the page held the feature
    kSlowValid, // so did it, but slowly
    kInvalid,   // a page without the feature, or no page after the connect time-out
    kTimeout,   // no page within the connect time-out
};

// The delay and status of a row no check has written.
inline constexpr std::string_view kUncheckedDelay = "**";
inline constexpr std::string_view kUncheckedStatus = "-";

// Why the last check did not find the row's proxy valid.
using FailReason = http::FailReason;
using RowFailure = http::RequestFailure;

inline bool IsValid(RowOutcome outcome) {
    return outcome == RowOutcome::kValid || outcome == RowOutcome::kSlowValid;
}

} // namespace pv::proxylist
