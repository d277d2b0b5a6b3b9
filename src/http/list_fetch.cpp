/*
 * Fetches a proxy list with one asynchronous GET through HttpRequest. FetchList sets time-outs, an
 * optional proxy with its login, compression, the body cap and the redirect cap, then adds
 * conditional headers from the last fetch and sends. It then polls in one-second waits so that a
 * stop request is seen between them. The outcome is either an error text, a 304 marked not
 * modified, a non-200 error, or a 200 body with its cut flag.
 */
#include "http/list_fetch.h"

#include "http/http_request.h"
#include "http/request_failure.h"
#include "text/ascii.h"

#include <algorithm>
#include <chrono>
#include <curl/curl.h>

namespace pv::http {

namespace {

// Matches a kOther failure whose code is libcurl's too-many-redirects code, so that case gets its
// own message.
bool IsTooManyRedirects(const RequestFailure& failure) {
    return failure.reason == FailReason::kOther && failure.code == CURLE_TOO_MANY_REDIRECTS;
}

} // namespace

bool IsHttpUrl(std::string_view text) {
    const std::string scheme = text::AsciiLower(text.substr(0, 8));
    return scheme.starts_with("http://") || scheme.starts_with("https://");
}

ListFetch FetchList(const ListFetchSettings& settings) {
    const auto start = std::chrono::steady_clock::now();
    ListFetch fetch;
    HttpRequest request;
    // The connect time-out bounds resolving and connecting, and the verify time-out bounds send
    // and receive stalls.
    request.SetTimeouts(settings.connectTimeoutMs, settings.connectTimeoutMs,
                        settings.verifyTimeoutMs, settings.verifyTimeoutMs);
    if (!settings.via.empty()) {
        request.SetProxy(settings.via);
        if (!settings.viaUser.empty()) {
            request.SetCredentials(settings.viaUser, settings.viaPassword, kCredentialsForProxy);
        }
    }
    // Results of these option writes are not checked; a rejected option leaves the component's
    // default in place.
    request.Option(kOptionCompressedBody, std::int32_t{1});
    request.Option(kOptionBodyCap, static_cast<std::int32_t>(settings.mostBytes));
    request.Option(kOptionMaxRedirects, std::int32_t{settings.mostRedirects});
    std::string url = settings.url;
    // Asynchronous, so Send returns at once and the loop below drives the transfer.
    request.Open(url, "GET", true);
    if (!settings.etag.empty()) {
        request.SetRequestHeader("If-None-Match", settings.etag);
    }
    if (!settings.lastModified.empty()) {
        request.SetRequestHeader("If-Modified-Since", settings.lastModified);
    }
    request.Send();
    // The verify time-out bounds the whole answer, not only a stall: a source that trickles
    // its bytes ends with it.
    const int seconds = std::max(1, (settings.verifyTimeoutMs + 999) / 1000);
    // Rounded up to whole seconds: 15000 ms gives 15 waits, 1 ms gives 1, and 0 or less still
    // gives 1.
    bool complete = false;
    RequestFailure failure;
    bool stopped = false;
    for (int wait = 0; wait < seconds && !complete && failure.reason == FailReason::kNone; ++wait) {
        stopped = settings.stopAsked && settings.stopAsked();
        if (stopped) {
            break;
        }
        complete = request.WaitForResponse(1);
        // A wait that merely ran out leaves kNone, so the loop goes on; a real failure ends it.
        failure = complete ? RequestFailure{} : request.Failure();
    }
    fetch.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    if (!complete) {
        request.Abort();
        // Checked in this order: a stop first, then the time running out, then too many redirects,
        // and otherwise the failure's own wording.
        fetch.error = stopped ? std::string("stopped")
                      : failure.reason == FailReason::kNone
                          ? "no whole answer within " + std::to_string(seconds) + " s"
                      : IsTooManyRedirects(failure)
                          ? "more than " + std::to_string(settings.mostRedirects) + " redirects"
                          : FailureText(failure);
        return fetch;
    }
    fetch.status = request.Status();
    // A complete response whose status line held no three-digit code is reported by the
    // component's failure.
    if (fetch.status == 0) {
        fetch.error = FailureText(request.Failure());
        return fetch;
    }
    // Read before the 304 test so that a not-modified answer still carries its validators.
    fetch.etag = request.GetResponseHeader("ETag");
    fetch.lastModified = request.GetResponseHeader("Last-Modified");
    if (fetch.status == 304) {
        fetch.notModified = true;
        return fetch;
    }
    if (fetch.status != 200) {
        fetch.error = "answered " + std::to_string(fetch.status) + " " + request.StatusText();
        return fetch;
    }
    fetch.body = request.ResponseBodyBytes();
    const OptionValue cut = request.Option(kOptionBodyCut);
    const auto* flag = std::get_if<std::int32_t>(&cut);
    // A missing or non-integer read of kOptionBodyCut counts as not cut.
    fetch.cut = flag != nullptr && *flag != 0;
    return fetch;
}

} // namespace pv::http
