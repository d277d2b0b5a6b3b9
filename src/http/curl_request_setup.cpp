// How a request's settings become the options of the transfer that carries it.
#include "http/connect_limits.h"
#include "http/curl_request_component.h"
#include "http/url_for_curl.h"
#include "text/ascii.h"

#include <algorithm>

namespace pv::http {

namespace {

using text::EqualsIgnoringAsciiCase;

} // namespace

void CurlRequestComponent::Configure(const std::string* body) {
    const ConnectLimits limits = ConnectLimitsFor(resolveMs_, connectMs_);
    CURL* easy = transfer_.Prepare(TransferLimits{.resolveMs = limits.resolveMs,
                                                  .sendMs = sendMs_,
                                                  .receiveMs = receiveMs_,
                                                  .bodyCap = bodyCap_});
    SetConnection(easy, limits.curlConnectTimeoutMs);
    SetRedirects(easy);
    SetTls(easy);
    SetLogins(easy);
    SetMethodAndBody(easy, body);
    SetHeaders(easy);
}

void CurlRequestComponent::SetConnection(CURL* easy, long connectTimeoutMs) {
    const std::string url = UrlForCurl(url_);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // HTTP/1.1 only: over HTTP/2 header names arrive in lower case and the status line has
    // no reason, which the response reads and cookie searches do not expect.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // One request per instance: nothing is kept for a later one.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    if (ipVersion_ != 0) {
        curl_easy_setopt(easy, CURLOPT_IPRESOLVE,
                         ipVersion_ == 4 ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6);
    }
    // Proxy and bypass list are always set, even when empty: an unset one lets libcurl take
    // http_proxy, all_proxy or no_proxy from the environment, which must never decide where
    // a request goes. An empty proxy is none; an empty bypass list bypasses nothing.
    curl_easy_setopt(easy, CURLOPT_PROXY, ProxyUrl().c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy_.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    // "": every encoding libcurl can decode is asked for; none: the body comes as it is.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, compressedBody_ ? "" : nullptr);
}

std::string CurlRequestComponent::ProxyUrl() const {
    static constexpr std::string_view kSchemes[] = {"http://",    "https://",  "socks4://",
                                                    "socks4a://", "socks5://", "socks5h://"};
    if (proxy_.empty()) {
        return {};
    }
    for (const std::string_view scheme : kSchemes) {
        if (proxy_.size() > scheme.size() &&
            EqualsIgnoringAsciiCase(std::string_view(proxy_).substr(0, scheme.size()), scheme)) {
            return proxy_;
        }
    }
    return "http://" + proxy_;
}

void CurlRequestComponent::SetRedirects(CURL* easy) {
    const bool https = url_.size() >= 8 && EqualsIgnoringAsciiCase(url_.substr(0, 8), "https://");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, followRedirects_ ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(maxRedirects_));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     https && !httpsToHttp_ ? "https" : "http,https");
}

void CurlRequestComponent::SetTls(CURL* easy) {
    if (ignoreCertificateErrors_) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!caFile_.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
    }
    if (ignoreProxyCertificateErrors_) {
        curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
    }
    if (!clientCertificate_.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSLCERT, clientCertificate_.c_str());
        curl_easy_setopt(easy, CURLOPT_SSLKEY, clientCertificate_.c_str());
    }
}

void CurlRequestComponent::SetLogins(CURL* easy) {
    if (!user_.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password_.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
    if (!proxyUser_.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
}

void CurlRequestComponent::SetMethodAndBody(CURL* easy, const std::string* body) {
    if (body != nullptr) {
        requestBody_ = *body;
    } else {
        requestBody_.clear();
    }
    if (method_ == "GET" && body == nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (method_ == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        return;
    }
    if (body != nullptr || EqualsIgnoringAsciiCase(method_, "POST")) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, requestBody_.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(requestBody_.size()));
    }
    // "POST" stays libcurl's own POST rather than a custom method, so that a 301, 302 or 303
    // continues as a GET without the body, and a 307 or 308 as the same POST, as browsers
    // do; a custom method would be kept across every redirect.
    if (method_ != "POST") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
}

void CurlRequestComponent::SetHeaders(CURL* easy) {
    // In the order set; libcurl adds only what the request lacks.
    curl_slist* list = nullptr;
    userAgentSent_.clear();
    for (const auto& [name, value] : headers_) {
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
        if (EqualsIgnoringAsciiCase(name, "User-Agent")) {
            userAgentSent_ = value;
        }
    }
    // libcurl would add these on its own; a request sends only what its caller set.
    list = curl_slist_append(list, "Expect:");
    const bool hasContentType =
        std::any_of(headers_.begin(), headers_.end(), [](const auto& header) {
            return EqualsIgnoringAsciiCase(header.first, "Content-Type");
        });
    if (!hasContentType) {
        list = curl_slist_append(list, "Content-Type:");
    }
    headerList_.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
}

} // namespace pv::http
