#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pv::http {

// Why a request through a proxy gave no usable page: what its transfer reported, or what its
// caller found in the page.
enum class FailReason : std::uint8_t {
    kNone,
    kProxyNotResolved, // the proxy's name gave no address
    kProxyMalformed,   // the proxy's address is not one (a port beyond 65535, text after it)
    kProxyUnreachable, // no route to the proxy
    kRefused,          // the proxy refused the connection
    kConnectTimeout,   // no connection within the connect time-out
    kNoAnswer,         // connected, but no page within the verify time-out
    kClosed,           // the proxy closed the connection without an answer
    kNotHttp,          // the proxy's answer was not HTTP
    kLoginRequired,    // the proxy asks for a login and none was given
    kLoginRefused,     // the proxy refused the login given
    kSocksHandshake,   // the SOCKS greeting or reply was not understood
    kSocksRefused,     // the SOCKS proxy would not connect to the page
    kProxyTls,         // the TLS handshake with the proxy failed
    kProxyStatus,      // the proxy answered with an HTTP status other than success
    kPageNotResolved,  // the page's host gave no address
    kPageTls,          // the TLS handshake with the page failed
    kEmptyPage,        // the page came empty
    kNoFeature,        // the page lacks the feature
    kHidesTooLittle,   // the page came, but the proxy hides less of the user than asked
    kLineUnreadable,   // the list's line holds a login but reads as no proxy: not checked
    // Each protocol tried in turn failed as if the proxy spoke another, or nothing answered;
    // code: the attempts (FoundNoProtocol)
    kNoProtocolAnswered,
    kOther, // another failure of the request; code: its number
};

// A reason with its number: the HTTP status for kProxyStatus, the request's error for kOther.
struct RequestFailure {
    FailReason reason = FailReason::kNone;
    std::uint16_t code = 0;
    friend bool operator==(const RequestFailure&, const RequestFailure&) = default;
};

// The protocols a proxy of unknown protocol is tried as, in the order they are tried (the
// engine takes its order from here).
inline constexpr std::string_view kFindOutProtocolNames[] = {"http", "socks5", "socks4", "https"};

// A proxy tried as the first `reasons.size()` protocols of kFindOutProtocolNames (one to four)
// that answered none of them: each attempt's reason, kept in the failure's code.
RequestFailure FoundNoProtocol(std::span<const FailReason> reasons);

// A short name for machines, in snake case: "refused", "connect_timeout", "no_feature", ...;
// "none" for kNone.
std::string_view FailReasonKey(FailReason reason);

// A short text for people: "connection refused", "the proxy returned HTTP 502", ...; the
// empty text for kNone.
std::string FailureText(const RequestFailure& failure);

} // namespace pv::http
