/*
 * Implements a RequestComponent over a CurlTransfer. Open records the method, URL and mode, and
 * the setters store proxy, time-outs, credentials and options in members. Send configures and
 * starts the transfer: a synchronous request is driven to its end, an asynchronous one only
 * started, and WaitForResponse drives it further. state_ moves from Idle to Opened to Transferring
 * and then to Complete or Failed. FollowTransfer copies the transfer's end into state_, and every
 * response accessor passes through ResponseReady. Each call leaves the thread's last error set:
 * empty on success, a message on failure.
 */
#include "http/curl_request_component.h"

#include "http/curl_event_loop.h"
#include "http/last_error.h"
#include "http/response_headers.h"
#include "text/ascii.h"
#include "text/code_page.h"

#include <algorithm>
#include <sstream>

namespace pv::http {

namespace {

// Returns false so that callers can `return Fail(...)`. The message is stored after conversion by
// Utf8ToCp936.
bool Fail(const std::string& why) {
    SetLastError(text::Utf8ToCp936(why));
    return false;
}

// Clears the last error, so a success erases the message an earlier call left.
bool Succeed() {
    SetLastError({});
    return true;
}

// Whether libcurl can read the proxy's URL at all, as it does before it looks the host up.
bool ParsesAsProxyUrl(const std::string& url) {
    // GUESS_SCHEME lets a bare "host:port" parse. NON_SUPPORT_SCHEME accepts schemes this libcurl
    // lacks. If curl_url gives no handle, the URL counts as not parsing.
    CURLU* parsed = curl_url();
    const bool parses = parsed != nullptr &&
                        curl_url_set(parsed, CURLUPART_URL, url.c_str(),
                                     CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) == CURLUE_OK;
    curl_url_cleanup(parsed);
    return parses;
}

} // namespace

bool CurlRequestComponent::Open(std::string_view method, std::string_view url, bool async) {
    // Any transfer under way is dropped before the fields change. An empty method leaves the
    // component idle rather than opened.
    transfer_.Abort();
    if (method.empty()) {
        state_ = State::kIdle;
        return Fail("the method is empty");
    }
    method_ = method;
    url_ = url;
    async_ = async;
    // Headers from the previous request do not carry over to the next.
    headers_.clear();
    state_ = State::kOpened;
    return Succeed();
}

bool CurlRequestComponent::SetProxy(ProxySetting setting, std::string_view server,
                                    std::string_view bypass) {
    // The check relies on the enum's values running from kProxyDefault to kProxyNamed.
    if (setting < kProxyDefault || setting > kProxyNamed) {
        return Fail("unknown proxy setting " + std::to_string(int{setting}));
    }
    if (setting == kProxyNamed && server.empty()) {
        return Fail("no proxy server given");
    }
    // Only the named setting keeps a server; any other setting clears it. The bypass list is kept
    // whatever the setting.
    proxy_ = setting == kProxyNamed ? std::string(server) : std::string();
    noProxy_ = bypass;
    return Succeed();
}

// Never fails: any value is kept as given, 0 and negatives included.
bool CurlRequestComponent::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    resolveMs_ = resolveMs;
    connectMs_ = connectMs;
    sendMs_ = sendMs;
    receiveMs_ = receiveMs;
    return Succeed();
}

bool CurlRequestComponent::SetRequestHeader(std::string_view name, std::string_view value) {
    if (state_ != State::kOpened) {
        return Fail("SetRequestHeader needs an opened request that has not been sent");
    }
    // A name with ':', CR or LF, or a value with CR or LF, is refused, so one header can never
    // become several lines.
    if (name.empty() || name.find_first_of(":\r\n") != std::string_view::npos ||
        value.find_first_of("\r\n") != std::string_view::npos) {
        return Fail("invalid header");
    }
    // Names compare ignoring ASCII case. Setting "accept" after "Accept" replaces the value but
    // keeps the first spelling and position.
    for (auto& header : headers_) {
        if (text::EqualsIgnoringAsciiCase(header.first, name)) {
            header.second = value;
            return Succeed();
        }
    }
    headers_.emplace_back(name, value);
    return Succeed();
}

// Acts only while transferring. A transfer still under way leaves state_ as it is.
void CurlRequestComponent::FollowTransfer() {
    if (state_ != State::kTransferring) {
        return;
    }
    switch (transfer_.CurrentState()) {
    case CurlTransfer::State::kComplete:
        state_ = State::kComplete;
        failure_.clear();
        break;
    case CurlTransfer::State::kFailed:
        state_ = State::kFailed;
        failure_ = transfer_.Failure();
        break;
    default:
        break;
    }
}

bool CurlRequestComponent::Send(const std::string* body) {
    if (state_ != State::kOpened) {
        return Fail("Send needs an opened request that has not been sent");
    }
    failure_.clear();
    Configure(body);
    // A transfer that cannot start fails the request at once, and the transfer's own message
    // becomes the last error.
    if (!transfer_.Start()) {
        state_ = State::kFailed;
        return Fail(transfer_.Failure());
    }
    state_ = State::kTransferring;
    if (async_) {
        // With `now` as the deadline, Drive does only what is ready. FollowTransfer then catches a
        // transfer that already ended, such as one failing immediately.
        transfer_.Drive(CurlTransfer::Clock::now()); // starts resolving and connecting
        FollowTransfer();
        return Succeed();
    }
    // With no deadline, the transfer is driven on. The result is taken only from a completed
    // state; any other state reports failure_.
    transfer_.Drive(std::nullopt);
    FollowTransfer();
    return state_ == State::kComplete ? Succeed() : Fail(failure_);
}

bool CurlRequestComponent::WaitForResponse(int seconds) {
    if (state_ == State::kTransferring) {
        std::optional<CurlTransfer::Clock::time_point> deadline;
        // A negative count means no deadline. 0 means a deadline of now, which runs only ready
        // work and reads the end without waiting.
        if (seconds >= 0) {
            deadline = CurlTransfer::Clock::now() + std::chrono::seconds(seconds);
        }
        transfer_.Drive(deadline);
        FollowTransfer();
    }
    switch (state_) {
    case State::kComplete:
        return Succeed();
    case State::kTransferring:
        // Still running: false is returned, but with the last error cleared, which tells a wait
        // that ran out from a failure.
        Succeed();
        return false;
    case State::kFailed:
        return Fail(failure_);
    default:
        return Fail("no request has been sent");
    }
}

bool CurlRequestComponent::Abort() {
    transfer_.Abort();
    // The response, complete or not, is gone with the request.
    if (state_ != State::kIdle) {
        state_ = State::kFailed;
        failure_ = "the request was aborted";
    }
    return Succeed();
}

bool CurlRequestComponent::ResponseReady() {
    FollowTransfer();
    // Every response accessor goes through here, so none reads a transfer that has not completed.
    if (state_ != State::kComplete) {
        return Fail(state_ == State::kFailed ? failure_ : "the response has not arrived");
    }
    return Succeed();
}

std::optional<int> CurlRequestComponent::Status() {
    if (!ResponseReady()) {
        return std::nullopt;
    }
    long code = 0;
    curl_easy_getinfo(transfer_.Easy(), CURLINFO_RESPONSE_CODE, &code);
    // libcurl takes some status lines it cannot read ("HTTP/2-1 302") and reports -1.
    return code >= 100 && code <= 999 ? static_cast<int>(code) : 0;
}

std::optional<std::string> CurlRequestComponent::StatusText() {
    if (!ResponseReady()) {
        return std::nullopt;
    }
    // "HTTP/1.1 200 OK": the text after the code.
    const std::string& statusLine = transfer_.Received().statusLine;
    // Trace: in "HTTP/1.1 404 Not Found" the first space is at 8 and the second at 12, giving "Not
    // Found". In "HTTP/1.1 200", with no second space, the text is empty.
    const std::size_t code = statusLine.find(' ');
    const std::size_t text = code == std::string::npos ? code : statusLine.find(' ', code + 1);
    return text == std::string::npos ? std::string() : statusLine.substr(text + 1);
}

std::optional<std::string> CurlRequestComponent::ResponseBody() {
    if (!ResponseReady()) {
        return std::nullopt;
    }
    return transfer_.Received().body;
}

std::optional<std::string> CurlRequestComponent::ResponseText() {
    if (!ResponseReady()) {
        return std::nullopt;
    }
    // Without a charset, or with one the system cannot convert, the body is taken as UTF-8.
    const std::string& body = transfer_.Received().body;
    // CharsetToCp936 gives nothing for a charset it cannot convert, which sends the body down the
    // UTF-8 path below.
    const std::string charset =
        CharsetOf(HeaderValue(transfer_.Received().headerLines, "Content-Type").value_or(""));
    std::optional<std::string> decoded;
    if (!charset.empty()) {
        decoded = text::CharsetToCp936(charset, body);
    }
    return decoded ? std::move(*decoded) : text::Utf8ToCp936(body);
}

std::unique_ptr<std::istream> CurlRequestComponent::ResponseStream() {
    if (!ResponseReady()) {
        return nullptr;
    }
    // The stream reads its own copy of the body.
    return std::make_unique<std::istringstream>(transfer_.Received().body);
}

std::optional<std::string> CurlRequestComponent::GetResponseHeader(std::string_view name) {
    if (!ResponseReady()) {
        return std::nullopt;
    }
    std::optional<std::string> value = HeaderValue(transfer_.Received().headerLines, name);
    // A missing header returns nothing with the last error set. ResponseReady had cleared the
    // error before this.
    if (!value) {
        Fail("the response has no header " + std::string(name));
    }
    return value;
}

std::optional<std::string> CurlRequestComponent::GetAllResponseHeaders() {
    if (!ResponseReady()) {
        return std::nullopt;
    }
    std::string all;
    for (const std::string& line : transfer_.Received().headerLines) {
        all.append(line).append("\r\n");
    }
    return all;
}

std::optional<OptionValue> CurlRequestComponent::Option(int index, const OptionValue& value) {
    // The option is read back whether or not the write took; a failed write stays the
    // call's failure.
    if (std::holds_alternative<std::monostate>(value) || WriteOption(index, value)) {
        return ReadOption(index);
    }
    const std::string writeFailure = LastError();
    std::optional<OptionValue> read = ReadOption(index);
    SetLastError(writeFailure);
    return read;
}

// Called only with the five flag indices from WriteOption and ReadOption.
// kOptionIgnoreCertificateErrors is the one reached through default.
bool& CurlRequestComponent::FlagOption(int index) {
    switch (index) {
    case kOptionFollowRedirects:
        return followRedirects_;
    case kOptionHttpsToHttpRedirects:
        return httpsToHttp_;
    case kOptionIgnoreProxyCertificateErrors:
        return ignoreProxyCertificateErrors_;
    case kOptionCompressedBody:
        return compressedBody_;
    default:
        return ignoreCertificateErrors_;
    }
}

bool CurlRequestComponent::WriteOption(int index, const OptionValue& value) {
    const auto* number = std::get_if<std::int32_t>(&value);
    const auto* text = std::get_if<std::string>(&value);
    switch (index) {
    case kOptionIgnoreCertificateErrors:
    case kOptionIgnoreProxyCertificateErrors:
    case kOptionFollowRedirects:
    case kOptionHttpsToHttpRedirects:
    case kOptionCompressedBody:
        // A value of the wrong kind breaks out of the switch to the "does not take that value"
        // failure.
        if (number == nullptr) {
            break;
        }
        FlagOption(index) = *number != 0;
        return Succeed();
    case kOptionCaFile:
        if (text == nullptr) {
            break;
        }
        caFile_ = *text;
        return Succeed();
    case kOptionBodyCap:
        if (number == nullptr || *number < 0) {
            break;
        }
        // Negative caps are refused. Larger ones are clamped, so a value above kLargestBodyCap
        // stores kLargestBodyCap.
        bodyCap_ = std::min<std::size_t>(static_cast<std::size_t>(*number), kLargestBodyCap);
        return Succeed();
    case kOptionMaxRedirects:
        // From 0 to kMostRedirects, both ends included.
        if (number == nullptr || *number < 0 || *number > kMostRedirects) {
            break;
        }
        maxRedirects_ = *number;
        return Succeed();
    case kOptionIpVersion:
        // Only 0, 4 or 6 are accepted.
        if (number == nullptr || (*number != 0 && *number != 4 && *number != 6)) {
            break;
        }
        ipVersion_ = *number;
        return Succeed();
    case kOptionUserAgent:
    case kOptionUrl:
    case kOptionBodyCut:
        // Read-only indices fall through to the value failure, not the unknown-option one.
        break; // read only
    default:
        return Fail("unknown option " + std::to_string(index));
    }
    return Fail("option " + std::to_string(index) + " does not take that value");
}

std::optional<OptionValue> CurlRequestComponent::ReadOption(int index) {
    std::optional<OptionValue> result;
    switch (index) {
    case kOptionUserAgent:
        result.emplace(std::in_place_type<std::string>, userAgentSent_);
        break;
    case kOptionUrl: {
        char* effective = nullptr;
        // The URL libcurl last used, after any redirects. When libcurl gives none, the URL passed
        // to Open is returned.
        curl_easy_getinfo(transfer_.Easy(), CURLINFO_EFFECTIVE_URL, &effective);
        result.emplace(std::in_place_type<std::string>,
                       effective != nullptr ? text::Utf8ToCp936(effective) : url_);
        break;
    }
    case kOptionIgnoreCertificateErrors:
    case kOptionIgnoreProxyCertificateErrors:
    case kOptionFollowRedirects:
    case kOptionHttpsToHttpRedirects:
    case kOptionCompressedBody:
        result.emplace(std::in_place_type<std::int32_t>, FlagOption(index) ? 1 : 0);
        break;
    case kOptionBodyCut:
        result.emplace(std::in_place_type<std::int32_t>, transfer_.Received().bodyCut ? 1 : 0);
        break;
    case kOptionCaFile:
        result.emplace(std::in_place_type<std::string>, caFile_);
        break;
    case kOptionBodyCap:
        result.emplace(std::in_place_type<std::int32_t>, static_cast<std::int32_t>(bodyCap_));
        break;
    case kOptionIpVersion:
        result.emplace(std::in_place_type<std::int32_t>, ipVersion_);
        break;
    case kOptionMaxRedirects:
        result.emplace(std::in_place_type<std::int32_t>, maxRedirects_);
        break;
    default:
        // An unknown index returns nothing with the last error set, and skips the Succeed below.
        Fail("unknown option " + std::to_string(index));
        return std::nullopt;
    }
    Succeed();
    return result;
}

bool CurlRequestComponent::SetCredentials(std::string_view user, std::string_view password,
                                          CredentialsFor flags) {
    // The flags must be exactly one of the two values; a combination of them is refused.
    if (flags == kCredentialsForServer) {
        user_ = user;
        password_ = password;
    } else if (flags == kCredentialsForProxy) {
        proxyUser_ = user;
        proxyPassword_ = password;
    } else {
        return Fail("unknown credentials flags " + std::to_string(int{flags}));
    }
    return Succeed();
}

bool CurlRequestComponent::SetClientCertificate(std::string_view certificate) {
    clientCertificate_ = certificate;
    return Succeed();
}

bool CurlRequestComponent::SetAutoLogonPolicy(AutoLogonPolicy policy) {
    // The check relies on the policies' values running from kLogonAlways to kLogonNever.
    if (policy < kLogonAlways || policy > kLogonNever) {
        return Fail("unknown logon policy " + std::to_string(int{policy}));
    }
    autoLogonPolicy_ = policy;
    return Succeed();
}

RequestFailure CurlRequestComponent::Failure() {
    // The transfer's report lacks three facts that only this component knows. Succeed runs first,
    // so the last error is cleared whatever follows.
    TransferReport report = transfer_.Report();
    Succeed();
    if (report.result == CURLE_OK) {
        return {};
    }
    const std::string proxy = ProxyUrl();
    report.tlsProxy = text::EqualsIgnoringAsciiCase(proxy.substr(0, 8), "https://");
    report.proxyMalformed =
        report.result == CURLE_COULDNT_RESOLVE_PROXY && !ParsesAsProxyUrl(proxy);
    report.proxyLogin = !proxyUser_.empty();
    return FailureOf(report);
}

std::shared_ptr<RequestComponent> CreateCurlComponent() {
    InitialiseCurlOnce();
    EasyHandle easy(curl_easy_init());
    // Components on their own thread take a multi handle from that thread's cache. If either
    // handle is missing, the other is freed by its owner when the function returns.
    MultiHandle multi = TakeMultiHandle();
    if (!easy || !multi) {
        Fail("libcurl could not make a transfer");
        return nullptr;
    }
    Succeed();
    return std::make_shared<CurlRequestComponent>(std::move(easy), std::move(multi));
}

std::shared_ptr<RequestComponent> CreateCurlComponentOn(CurlEventLoop& loop,
                                                        std::function<void()> onEnded) {
    InitialiseCurlOnce();
    // A loop component needs no multi handle of its own, because its transfers join the loop's.
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        Fail("libcurl could not make a transfer");
        return nullptr;
    }
    Succeed();
    return std::make_shared<CurlRequestComponent>(std::move(easy), loop, std::move(onEnded));
}

} // namespace pv::http
