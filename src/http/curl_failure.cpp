/*
 * Maps a TransferReport onto a RequestFailure by checking in a fixed order, where the first match
 * wins. The order is the transfer's own resolve and stall limits, then the proxy's CONNECT status,
 * then TLS errors, then libcurl's result code. The SOCKS proxy code and the OS errno refine some
 * results. Codes that fit no reason become kOther carrying libcurl's code, so they stay
 * distinguishable.
 */
#include "http/curl_failure.h"

#include <cerrno>

namespace pv::http {

namespace {

// The code is stored narrowed to 16 bits. Only kProxyStatus and kOther pass one.
RequestFailure Because(FailReason reason, long code = 0) {
    return RequestFailure{reason, static_cast<std::uint16_t>(code)};
}

// Reached both by a SOCKS rejection and by a 407 answer to CONNECT. If a proxy login was given, it
// was refused; if not, one is required.
FailReason LoginFailure(const TransferReport& report) {
    return report.proxyLogin ? FailReason::kLoginRefused : FailReason::kLoginRequired;
}

// The reply codes listed mean that the handshake went through and the SOCKS proxy then refused the
// request. Every other proxy code counts as a failed handshake.
RequestFailure SocksFailure(const TransferReport& report) {
    switch (static_cast<CURLproxycode>(report.proxyError)) {
    case CURLPX_USER_REJECTED:
    case CURLPX_NO_AUTH:
        return Because(LoginFailure(report));
    case CURLPX_CLOSED:
        return Because(FailReason::kClosed);
    case CURLPX_RESOLVE_HOST:
        return Because(FailReason::kPageNotResolved);
    case CURLPX_REQUEST_FAILED:
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REPLY_TTL_EXPIRED:
    case CURLPX_REPLY_UNASSIGNED:
        return Because(FailReason::kSocksRefused);
    default:
        return Because(FailReason::kSocksHandshake);
    }
}

bool IsTlsFailure(CURLcode result) {
    switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return true;
    default:
        return false;
    }
}

} // namespace

RequestFailure FailureOf(const TransferReport& report) {
    // Checked before the result code, because a transfer ended by its own limit carries
    // CURLE_OPERATION_TIMEDOUT, which alone would not say which limit passed.
    if (report.resolveLimit) {
        return Because(FailReason::kProxyNotResolved);
    }
    if (report.stallLimit) {
        return Because(FailReason::kNoAnswer);
    }
    // A CONNECT the proxy answered with anything but success says the most.
    if (report.connectCode >= 300) {
        // For example, 407 gives a login reason, while 403 gives kProxyStatus carrying 403.
        return report.connectCode == 407 ? Because(LoginFailure(report))
                                         : Because(FailReason::kProxyStatus, report.connectCode);
    }
    if (IsTlsFailure(report.result)) {
        // Over a TLS proxy, a failure before the proxy answered a CONNECT is the proxy's.
        const bool proxysOwn = report.tlsProxy && report.connectCode == 0;
        return Because(proxysOwn ? FailReason::kProxyTls : FailReason::kPageTls);
    }
    switch (report.result) {
    // No error: an empty failure.
    case CURLE_OK:
        return {};
    case CURLE_PROXY:
        return SocksFailure(report);
    case CURLE_COULDNT_RESOLVE_PROXY:
        // libcurl says the same of an address it cannot even parse.
        return Because(report.proxyMalformed ? FailReason::kProxyMalformed
                                             : FailReason::kProxyNotResolved);
    case CURLE_COULDNT_RESOLVE_HOST:
        return Because(FailReason::kPageNotResolved);
    case CURLE_COULDNT_CONNECT:
        // A failed connection is split by the errno the OS gave. Other errnos fall to kOther with
        // libcurl's code.
        switch (report.osErrno) {
        case ECONNREFUSED:
            return Because(FailReason::kRefused);
        case ENETUNREACH:
        case EHOSTUNREACH:
            return Because(FailReason::kProxyUnreachable);
        case ETIMEDOUT:
            return Because(FailReason::kConnectTimeout);
        default:
            return Because(FailReason::kOther, report.result);
        }
    case CURLE_OPERATION_TIMEDOUT:
        // Once a TCP connection was made, a time-out means the far end never answered. Before
        // that, the connection itself timed out.
        return Because(report.reachedHost ? FailReason::kNoAnswer : FailReason::kConnectTimeout);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return Because(FailReason::kClosed);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Because(FailReason::kNotHttp);
    default:
        return Because(FailReason::kOther, report.result);
    }
}

} // namespace pv::http
