#pragma once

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

// Why a check did not find a valid proxy, as far as it could tell.
enum class FailReason : std::uint8_t {
    kNone,
    kProxyNotResolved,  // the proxy's name gave no address
    kProxyUnreachable,  // no route to the proxy
    kRefused,           // the proxy refused the connection
    kConnectTimeout,    // no connection within the connect time-out
    kNoAnswer,          // connected, but no page within the verify time-out
    kClosed,            // the proxy closed the connection without an answer
    kNotHttp,           // the proxy's answer was not HTTP
    kLoginRequired,     // the proxy asks for a login the row does not have
    kLoginRefused,      // the proxy refused the row's login
    kSocksHandshake,    // the SOCKS greeting or reply was not understood
    kSocksRefused,      // the SOCKS proxy would not connect to the page
    kProxyTls,          // the TLS handshake with the proxy failed
    kProxyStatus,       // the proxy answered with an HTTP status other than success
    kPageNotResolved,   // the page's host gave no address
    kPageTls,           // the TLS handshake with the page failed
    kEmptyPage,         // the page came empty
    kNoFeature,         // the page lacks the feature
    kOther,             // another failure of the request; code: its number
};

// A reason with its number: the HTTP status for kProxyStatus, the request's error for kOther.
struct RowFailure {
    FailReason reason = FailReason::kNone;
    std::uint16_t code = 0;
    friend bool operator==(const RowFailure&, const RowFailure&) = default;
};

inline bool IsValid(RowOutcome outcome) {
    return outcome == RowOutcome::kValid || outcome == RowOutcome::kSlowValid;
}

} // namespace pv::proxylist
