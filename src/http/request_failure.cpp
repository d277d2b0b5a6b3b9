/*
 * Builds and words RequestFailure values. FoundNoProtocol packs the reasons of up to four attempts
 * into a 16-bit code: three bits per attempt at bit 3·i, and the attempt count minus one from bit
 * 12 up. FailureText unpacks that code through AttemptsText for kNoProtocolAnswered and gives a
 * fixed sentence for every other reason. FailReasonKey maps each reason to a stable snake_case
 * key.
 */
#include "http/request_failure.h"

#include <algorithm>
#include <iterator>

namespace pv::http {

namespace {

// An attempt's reason in three bits: why a protocol was given up on, or that nobody answered.
constexpr FailReason kAttemptReasons[] = {
    FailReason::kClosed,   FailReason::kNotHttp,        FailReason::kSocksHandshake,
    FailReason::kProxyTls, FailReason::kConnectTimeout, FailReason::kNoAnswer,
    FailReason::kRefused,
};
// Indexed by the same three-bit code as kAttemptReasons, so the two must keep one order; the
// static_assert checks only that their lengths are equal.
constexpr const char* kAttemptTexts[] = {
    "closed",    "not HTTP", "SOCKS handshake failed", "TLS failed", "no connection",
    "no answer", "refused",
};
static_assert(std::size(kAttemptTexts) == std::size(kAttemptReasons));
// The one three-bit value left after the seven listed reasons; it is worded as "failed".
constexpr std::uint16_t kOtherAttemptReason = 7;
constexpr int kBitsPerAttempt = 3;
constexpr int kMostAttempts = 4;

// Linear search. A reason outside the list, such as kProxyStatus, becomes 7.
std::uint16_t AttemptCode(FailReason reason) {
    for (std::uint16_t i = 0; i < std::size(kAttemptReasons); ++i) {
        if (kAttemptReasons[i] == reason) {
            return i;
        }
    }
    return kOtherAttemptReason;
}

// The attempts written out: "http: not HTTP, socks5: closed".
std::string AttemptsText(std::uint16_t code) {
    // Example: FoundNoProtocol with {kNotHttp, kClosed} stores 4096 | 1 | 0 = 4097. Here that
    // gives count 2, attempt 0 reason 1 ("not HTTP") and attempt 1 reason 0 ("closed"), each named
    // by kFindOutProtocolNames at its position.
    const int count = (code >> (kBitsPerAttempt * kMostAttempts)) + 1;
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Shift binds tighter than &, so the code is shifted first and then masked to three bits.
        const std::uint16_t reason = code >> (kBitsPerAttempt * i) & 7;
        text.append(i > 0 ? ", " : "").append(kFindOutProtocolNames[i]).append(": ");
        text.append(reason == kOtherAttemptReason ? "failed" : kAttemptTexts[reason]);
    }
    return text;
}

} // namespace

RequestFailure FoundNoProtocol(std::span<const FailReason> reasons) {
    // The count is kept from 1 to 4, and a longer span keeps only its first four reasons.
    const std::size_t count = std::clamp<std::size_t>(reasons.size(), 1, kMostAttempts);
    std::uint16_t code =
        static_cast<std::uint16_t>((count - 1) << (kBitsPerAttempt * kMostAttempts));
    for (std::size_t i = 0; i < count && i < reasons.size(); ++i) {
        code |= static_cast<std::uint16_t>(AttemptCode(reasons[i]) << (kBitsPerAttempt * i));
    }
    return {FailReason::kNoProtocolAnswered, code};
}

std::string FailureText(const RequestFailure& failure) {
    // The number is used only in the kProxyStatus wording and in the closing fallback.
    const std::string code = std::to_string(failure.code);
    switch (failure.reason) {
    case FailReason::kNone:
        return {};
    case FailReason::kProxyNotResolved:
        return "the proxy's host name was not found";
    case FailReason::kProxyMalformed:
        return "the proxy's address cannot be read as host:port";
    case FailReason::kLineUnreadable:
        return "the line cannot be read as a proxy";
    case FailReason::kNoProtocolAnswered:
        return "no protocol answered: " + AttemptsText(failure.code);
    case FailReason::kProxyUnreachable:
        return "the proxy cannot be reached";
    case FailReason::kRefused:
        return "connection refused";
    case FailReason::kConnectTimeout:
        return "no connection within the time-out";
    case FailReason::kNoAnswer:
        return "no answer within the time-out";
    case FailReason::kClosed:
        return "the proxy closed the connection";
    case FailReason::kNotHttp:
        return "the proxy's answer is not HTTP";
    case FailReason::kLoginRequired:
        return "proxy login required";
    case FailReason::kLoginRefused:
        return "proxy login refused";
    case FailReason::kSocksHandshake:
        return "SOCKS handshake failed";
    case FailReason::kSocksRefused:
        return "the SOCKS proxy refused to connect to the page";
    case FailReason::kProxyTls:
        return "TLS to the proxy failed";
    case FailReason::kProxyStatus:
        return "the proxy returned HTTP " + code;
    case FailReason::kPageNotResolved:
        return "the page's host name was not found";
    case FailReason::kPageTls:
        return "TLS to the page failed";
    case FailReason::kEmptyPage:
        return "the page is empty";
    case FailReason::kNoFeature:
        return "the page lacks the feature";
    case FailReason::kHidesTooLittle:
        return "the proxy hides less than the minimum anonymity asked";
    case FailReason::kOther:
        break;
    }
    // kOther, and any value the switch does not list, falls through to the generic text with its
    // code.
    return "the request failed (error " + code + ")";
}

std::string_view FailReasonKey(FailReason reason) {
    // In the order of FailReason.
    static constexpr std::string_view kKeys[] = {
        "none",
        "proxy_not_resolved",
        "proxy_malformed",
        "proxy_unreachable",
        "refused",
        "connect_timeout",
        "no_answer",
        "closed",
        "not_http",
        "login_required",
        "login_refused",
        "socks_handshake",
        "socks_refused",
        "proxy_tls",
        "proxy_status",
        "page_not_resolved",
        "page_tls",
        "empty_page",
        "no_feature",
        "hides_too_little",
        "line_unreadable",
        "no_protocol_answered",
        "other",
    };
    // Ties the table's length to kOther, the last reason; the order of its entries is kept only by
    // hand.
    static_assert(std::size(kKeys) == static_cast<std::size_t>(FailReason::kOther) + 1);
    const auto index = static_cast<std::size_t>(reason);
    // A value cast from outside the enum reads "other" instead of indexing past the table.
    return index < std::size(kKeys) ? kKeys[index] : "other";
}

} // namespace pv::http
