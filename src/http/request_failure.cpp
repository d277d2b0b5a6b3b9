#include "http/request_failure.h"

namespace pv::http {

std::string FailureText(const RequestFailure& failure) {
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
    return "the request failed (error " + code + ")";
}

} // namespace pv::http
