#pragma once

#include "http/request_failure.h"

#include <curl/curl.h>

namespace pv::http {

// What libcurl and the transfer's own limits tell about a transfer that failed.
struct TransferReport {
    CURLcode result = CURLE_OK;
    long osErrno = 0;            // CURLINFO_OS_ERRNO
    long proxyError = 0;         // CURLINFO_PROXY_ERROR, a CURLproxycode
    long connectCode = 0;        // CURLINFO_HTTP_CONNECTCODE: the proxy's answer to CONNECT
    bool reachedHost = false;    // a TCP connection was made (CURLINFO_CONNECT_TIME_T)
    bool resolveLimit = false;   // the transfer's own resolve limit ended it
    bool proxyMalformed = false; // the proxy's address is no URL libcurl can use
    bool stallLimit = false;     // the transfer's own send or receive limit ended it
    bool tlsProxy = false;       // the proxy is reached over TLS
    bool proxyLogin = false;     // a proxy login was given
};

// The reason a failed transfer gives; kOther with libcurl's code when none fits.
RequestFailure FailureOf(const TransferReport& report);

} // namespace pv::http
