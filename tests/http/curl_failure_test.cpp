/*
 * Checks FailureOf, which turns a libcurl transfer report into a failure reason, and FailureText,
 * which words that reason, over one table of cases. Each case starts from a bare CURLcode and sets
 * only the extra fields that decide between reasons: the OS errno, the status of the proxy's
 * CONNECT answer, the SOCKS proxy error, and flags for the check's own stall and resolve limits or
 * TLS to the proxy. The same code can therefore map to several reasons.
 */
#include "http/curl_failure.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::http {
namespace {

// What libcurl reported, against the reason the check records and shows.
TEST(FailureOfTest, NamesEachFailureLibcurlReports) {
    // name labels the failing case; text is the wording FailureText must give for expected.
    struct Case {
        const char* name;
        TransferReport report;
        RequestFailure expected;
        std::string text;
    };
    // Sets only the result; every other field keeps TransferReport's defaults.
    const auto report = [](CURLcode result) {
        TransferReport r;
        r.result = result;
        return r;
    };
    // Changes a copy and returns it, so base reports such as connect407 and socks stay unchanged
    // when reused.
    const auto with = [](TransferReport r, auto change) {
        change(r);
        return r;
    };
    // The same CURLE_COULDNT_CONNECT is kRefused with ECONNREFUSED but kProxyUnreachable with
    // EHOSTUNREACH.
    const TransferReport refused =
        with(report(CURLE_COULDNT_CONNECT), [](auto& r) { r.osErrno = ECONNREFUSED; });
    // osErrno is zeroed so the 407 decides; with proxyLogin also set the same report becomes
    // kLoginRefused.
    const TransferReport connect407 = with(report(CURLE_COULDNT_CONNECT), [](auto& r) {
        r.connectCode = 407;
        r.osErrno = 0;
    });
    // With CURLE_PROXY, proxyError chooses between login required, SOCKS refused and SOCKS
    // handshake.
    const TransferReport socks = report(CURLE_PROXY);
    // CURLE_OPERATION_TIMEDOUT splits four ways: plain is a connect time-out, reachedHost or
    // stallLimit is no answer, and resolveLimit is a host name not found. Only kProxyStatus and
    // kOther carry a number: 502 from the CONNECT status, 47 from the CURLcode itself.
    const std::vector<Case> cases{
        {"Refused", refused, {FailReason::kRefused, 0}, "connection refused"},
        {"Unreachable",
         with(report(CURLE_COULDNT_CONNECT), [](auto& r) { r.osErrno = EHOSTUNREACH; }),
         {FailReason::kProxyUnreachable, 0},
         "the proxy cannot be reached"},
        {"ConnectNotAnswered",
         report(CURLE_OPERATION_TIMEDOUT),
         {FailReason::kConnectTimeout, 0},
         "no connection within the time-out"},
        {"ConnectedNoAnswer",
         with(report(CURLE_OPERATION_TIMEDOUT), [](auto& r) { r.reachedHost = true; }),
         {FailReason::kNoAnswer, 0},
         "no answer within the time-out"},
        {"OwnStallLimit",
         with(report(CURLE_OPERATION_TIMEDOUT), [](auto& r) { r.stallLimit = true; }),
         {FailReason::kNoAnswer, 0},
         "no answer within the time-out"},
        {"OwnResolveLimit",
         with(report(CURLE_OPERATION_TIMEDOUT), [](auto& r) { r.resolveLimit = true; }),
         {FailReason::kProxyNotResolved, 0},
         "the proxy's host name was not found"},
        {"ProxyAddressUnreadable",
         with(report(CURLE_COULDNT_RESOLVE_PROXY), [](auto& r) { r.proxyMalformed = true; }),
         {FailReason::kProxyMalformed, 0},
         "the proxy's address cannot be read as host:port"},
        {"ProxyNameNotFound",
         report(CURLE_COULDNT_RESOLVE_PROXY),
         {FailReason::kProxyNotResolved, 0},
         "the proxy's host name was not found"},
        {"ConnectAskedForALogin",
         connect407,
         {FailReason::kLoginRequired, 0},
         "proxy login required"},
        {"ConnectRefusedTheLogin",
         with(connect407, [](auto& r) { r.proxyLogin = true; }),
         {FailReason::kLoginRefused, 0},
         "proxy login refused"},
        {"ConnectAnsweredAnotherStatus",
         with(report(CURLE_COULDNT_CONNECT), [](auto& r) { r.connectCode = 502; }),
         {FailReason::kProxyStatus, 502},
         "the proxy returned HTTP 502"},
        {"SocksLoginRejected",
         with(socks, [](auto& r) { r.proxyError = CURLPX_USER_REJECTED; }),
         {FailReason::kLoginRequired, 0},
         "proxy login required"},
        {"SocksWouldNotConnect",
         with(socks, [](auto& r) { r.proxyError = CURLPX_REPLY_CONNECTION_REFUSED; }),
         {FailReason::kSocksRefused, 0},
         "the SOCKS proxy refused to connect to the page"},
        {"NotSocks",
         with(socks, [](auto& r) { r.proxyError = CURLPX_BAD_VERSION; }),
         {FailReason::kSocksHandshake, 0},
         "SOCKS handshake failed"},
        {"TlsToTheProxy",
         with(report(CURLE_SSL_CONNECT_ERROR), [](auto& r) { r.tlsProxy = true; }),
         {FailReason::kProxyTls, 0},
         "TLS to the proxy failed"},
        {"TlsToThePageThroughATlsProxy",
         with(report(CURLE_PEER_FAILED_VERIFICATION),
              [](auto& r) {
                  // A TLS proxy together with a CONNECT answer of 200 means the tunnel was up, so
                  // the verification failure belongs to the page, not the proxy.
                  r.tlsProxy = true;
                  r.connectCode = 200;
              }),
         {FailReason::kPageTls, 0},
         "TLS to the page failed"},
        {"TlsToThePage",
         report(CURLE_PEER_FAILED_VERIFICATION),
         {FailReason::kPageTls, 0},
         "TLS to the page failed"},
        {"EmptyReply",
         report(CURLE_GOT_NOTHING),
         {FailReason::kClosed, 0},
         "the proxy closed the connection"},
        {"NotHttp",
         report(CURLE_WEIRD_SERVER_REPLY),
         {FailReason::kNotHttp, 0},
         "the proxy's answer is not HTTP"},
        {"Other",
         report(CURLE_TOO_MANY_REDIRECTS),
         {FailReason::kOther, 47},
         "the request failed (error 47)"},
        {"None", report(CURLE_OK), {}, ""},
    };
    // Both the reason and its wording are compared per case; CURLE_OK must give a default
    // RequestFailure and empty text.
    for (const Case& c : cases) {
        const RequestFailure failure = FailureOf(c.report);
        EXPECT_EQ(failure, c.expected) << c.name;
        EXPECT_EQ(FailureText(failure), c.text) << c.name;
    }
}

} // namespace
} // namespace pv::http
