/*
 * Wraps one request component made by a factory function and forwards each setup, send and read
 * call to it through Component(), which turns a missing component into a recorded error and an
 * empty result. Alongside it keeps five managed headers. While automatic headers are on, Open
 * clears their handed-over flags, stores the URL as the Referer value and notes whether the method
 * is POST. SetRequestHeader and the managed setters mark headers handed over, and Send or
 * SendBytes then gives the component each one still unmarked. Text reads are cut at their first
 * zero byte through TextUpToZero; the raw body bytes and the stream are not.
 */
#include "http/http_request.h"

#include "http/cookies.h"
#include "http/last_error.h"
#include "http/response_decoding.h"
#include "text/ascii.h"

namespace pv::http {

using text::AsciiLower;
using text::AsciiUpper;

HttpRequest::HttpRequest(ComponentFactory factory)
    : factory_(factory) {
    // The component is made before the defaults are stored. A factory that yields nothing leaves
    // the object empty, and each forwarding call then records an error and does nothing.
    CreateComponent();
    SetDefaultHeaders();
}

HttpRequest::~HttpRequest() {
    // Dropping the shared pointer ends only this object's share, so an instance also held through
    // GetComponent or SetComponent lives on.
    ReleaseComponent();
}

// Turns automatic headers on and restores four stored values. Referer keeps what the last Open put
// there, and no handed-over flag changes, so a header already given to the current request is not
// sent again.
void HttpRequest::SetDefaultHeaders() {
    autoHeaders_ = true;
    headers_[kAccept].value = kDefaultAccept;
    headers_[kAcceptLanguage].value = kDefaultAcceptLanguage;
    headers_[kUserAgent].value = kDefaultUserAgent;
    headers_[kContentType].value = kDefaultContentType;
}

void HttpRequest::SetAutoHeaders(bool value) {
    autoHeaders_ = value;
}

bool HttpRequest::CreateComponent() {
    // With a component present the factory is not called, so a second call keeps the same
    // instance; a null factory leaves the object empty and yields false.
    if (component_) {
        return true;
    }
    component_ = factory_ != nullptr ? factory_() : nullptr;
    return component_ != nullptr;
}

void HttpRequest::ReleaseComponent() {
    component_.reset();
}

// The new component is taken as given, even an empty one. The managed flags are untouched, so they
// still describe the request opened on the old instance.
void HttpRequest::SetComponent(std::shared_ptr<RequestComponent> other) {
    ReleaseComponent();
    component_ = std::move(other);
}

// Any request under way on the old instance is dropped with it; if the factory fails the object is
// left empty.
void HttpRequest::Reset() {
    ReleaseComponent();
    CreateComponent();
}

const std::string& HttpRequest::LastError() {
    return http::LastError();
}

RequestComponent* HttpRequest::Component() {
    // Each forwarding method comes through here, so on an empty object the caller gets null and
    // skips its call, and LastError holds this message.
    if (!component_) {
        SetLastError("no request component instance");
    }
    return component_.get();
}

void HttpRequest::SetProxy(std::string_view server, int setting, std::string_view bypass) {
    if (RequestComponent* c = Component()) {
        c->SetProxy(static_cast<ProxySetting>(setting), server, bypass);
    }
}

void HttpRequest::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    if (RequestComponent* c = Component()) {
        c->SetTimeouts(resolveMs, connectMs, sendMs, receiveMs);
    }
}

void HttpRequest::Open(std::string& url, std::string_view method, bool async) {
    if (AsciiLower(url).rfind("http", 0) != 0) {
        url = "http://" + url;
    }
    // With automatic headers off, the flags left from an earlier request stay as they were and
    // Referer is not updated.
    if (autoHeaders_) {
        for (ManagedHeader& header : headers_) {
            header.set = false;
        }
        // isPost_ only decides whether Content-Type is handed over; "post" also matches, because
        // the method is upper-cased first.
        isPost_ = AsciiUpper(method) == "POST";
        // Storing the completed URL means Send gives this request its own URL as Referer unless
        // the caller sets one after Open.
        headers_[kReferer].value = url;
    }
    if (RequestComponent* c = Component()) {
        c->Open(method, url, async);
    }
}

void HttpRequest::HandManagedHeaders() {
    if (!autoHeaders_) {
        return;
    }
    for (int i = 0; i < kCount; ++i) {
        ManagedHeader& header = headers_[i];
        // A header marked since Open is skipped so the caller's value wins; Content-Type is also
        // skipped unless the request was opened as POST.
        if (header.set || (i == kContentType && !isPost_)) {
            continue;
        }
        // Marking comes before the hand-over, so a second Send on the same request hands nothing
        // again, whether or not the component call succeeded.
        header.set = true;
        if (RequestComponent* c = Component()) {
            c->SetRequestHeader(header.name, header.value);
        }
    }
}

void HttpRequest::Send(std::optional<std::string_view> body) {
    HandManagedHeaders();
    if (RequestComponent* c = Component()) {
        if (body) {
            // The view is copied because the component takes a pointer to a whole string; the copy
            // lives only until the component's Send returns.
            const std::string copy(*body);
            c->Send(&copy);
        } else {
            // With no body a null pointer is passed, not an empty string.
            c->Send(nullptr);
        }
    }
}

void HttpRequest::SendBytes(std::optional<ByteArray> body) {
    HandManagedHeaders();
    if (RequestComponent* c = Component()) {
        if (body) {
            const std::string bytes(body->begin(), body->end());
            c->Send(&bytes);
        } else {
            c->Send(nullptr);
        }
    }
}

bool HttpRequest::WaitForResponse(int seconds) {
    RequestComponent* c = Component();
    // A missing component reads as not complete, the same as a time-out.
    return c != nullptr && c->WaitForResponse(seconds);
}

void HttpRequest::Abort() {
    if (RequestComponent* c = Component()) {
        c->Abort();
    }
}

void HttpRequest::SetRequestHeader(std::string_view name, std::string_view value) {
    if (name.empty()) {
        return;
    }
    // Names match ignoring ASCII case, so "user-agent" marks User-Agent. An empty value marks
    // nothing, so Send still hands over the stored value, which replaces the empty one.
    if (autoHeaders_ && !value.empty()) {
        const std::string lower = AsciiLower(name);
        for (ManagedHeader& header : headers_) {
            if (AsciiLower(header.name) == lower) {
                header.set = true;
            }
        }
    }
    if (RequestComponent* c = Component()) {
        c->SetRequestHeader(name, value);
    }
}

void HttpRequest::SetRequestHeaderZero(std::string_view name) {
    if (RequestComponent* c = Component()) {
        c->SetRequestHeader(name, "0");
    }
}

void HttpRequest::SetManagedHeader(ManagedIndex which, std::optional<std::string_view> value) {
    ManagedHeader& header = headers_[which];
    // Without a value the stored one is sent again. A given value is stored and marked only while
    // automatic headers are on and it is not empty. For example, SetUserAgent("") sends an empty
    // User-Agent, and Send later sends the stored one over it.
    const std::string text = value ? std::string(*value) : header.value;
    if (autoHeaders_ && !text.empty()) {
        header.set = true;
        header.value = text;
    }
    if (RequestComponent* c = Component()) {
        c->SetRequestHeader(header.name, text);
    }
}

void HttpRequest::SetAccept(std::optional<std::string_view> value) {
    SetManagedHeader(kAccept, value);
}

void HttpRequest::SetUserAgent(std::optional<std::string_view> value) {
    SetManagedHeader(kUserAgent, value);
}

void HttpRequest::SetReferer(std::optional<std::string_view> value) {
    SetManagedHeader(kReferer, value);
}

void HttpRequest::SetContentType(std::optional<std::string_view> value) {
    SetManagedHeader(kContentType, value);
}

void HttpRequest::SetCookie(std::string_view value) {
    if (RequestComponent* c = Component()) {
        c->SetRequestHeader("Cookie", value);
    }
}

void HttpRequest::SetForwardedFor(std::string_view value) {
    if (RequestComponent* c = Component()) {
        c->SetRequestHeader("X-Forwarded-For", value);
    }
}

void HttpRequest::SetClientAddress(std::string_view value) {
    // Component() is looked up once per name, so an empty object records its error for each of the
    // four names.
    for (const std::string_view name : {"X-Forwarded-For", "CLIENT_IP", "VIA", "REMOTE_ADDR"}) {
        if (RequestComponent* c = Component()) {
            c->SetRequestHeader(name, value);
        }
    }
}

OptionValue HttpRequest::Option(int index, const OptionValue& value) {
    RequestComponent* c = Component();
    if (c == nullptr) {
        // Both a missing component and a failed read yield monostate; callers tell them from a
        // real value by the variant's alternative.
        return {};
    }
    std::optional<OptionValue> read = c->Option(index, value);
    if (!read) {
        return {};
    }
    return std::move(*read);
}

void HttpRequest::SetCredentials(std::string_view user, std::string_view password, int flags) {
    if (RequestComponent* c = Component()) {
        c->SetCredentials(user, password, static_cast<CredentialsFor>(flags));
    }
}

void HttpRequest::SetClientCertificate(std::string_view certificate) {
    if (RequestComponent* c = Component()) {
        c->SetClientCertificate(certificate);
    }
}

void HttpRequest::SetAutoLogonPolicy(int policy) {
    if (RequestComponent* c = Component()) {
        c->SetAutoLogonPolicy(static_cast<AutoLogonPolicy>(policy));
    }
}

RequestFailure HttpRequest::Failure() {
    RequestComponent* c = Component();
    return c != nullptr ? c->Failure() : RequestFailure{};
}

int HttpRequest::Status() {
    RequestComponent* c = Component();
    // 0 covers a missing component, a failed read and a status line without a three-digit code.
    return c != nullptr ? c->Status().value_or(0) : 0;
}

std::string HttpRequest::StatusText() {
    RequestComponent* c = Component();
    return c != nullptr ? std::string(TextUpToZero(c->StatusText().value_or(""))) : "";
}

std::string HttpRequest::ResponseText() {
    RequestComponent* c = Component();
    return c != nullptr ? std::string(TextUpToZero(c->ResponseText().value_or(""))) : "";
}

std::string HttpRequest::ResponseBodyBytes() {
    RequestComponent* c = Component();
    // The body is passed on without the zero-byte cut that the text reads apply.
    return c != nullptr ? c->ResponseBody().value_or("") : "";
}

std::string HttpRequest::ResponseBodyText() {
    std::string body = ResponseBodyBytes();
    // Keeps the prefix that TextUpToZero measures, so "ab\0cd" becomes "ab".
    body.resize(TextUpToZero(body).size());
    return body;
}

std::string HttpRequest::ResponseBodyUtf8() {
    return DecodeUtf8(ResponseBodyBytes());
}

std::unique_ptr<std::istream> HttpRequest::ResponseStream() {
    RequestComponent* c = Component();
    return c != nullptr ? c->ResponseStream() : nullptr;
}

std::string HttpRequest::GetResponseHeader(std::string_view name) {
    RequestComponent* c = Component();
    return c != nullptr ? std::string(TextUpToZero(c->GetResponseHeader(name).value_or(""))) : "";
}

std::string HttpRequest::GetAllResponseHeaders() {
    RequestComponent* c = Component();
    return c != nullptr ? std::string(TextUpToZero(c->GetAllResponseHeaders().value_or(""))) : "";
}

std::string HttpRequest::GetCookie(std::string_view name) {
    // Parses the whole header block, so an empty object or a failed read gives an empty cookie.
    return CookieFromHeaders(GetAllResponseHeaders(), name);
}

std::string HttpRequest::GetSetCookieHeaders() {
    return SetCookieLines(GetAllResponseHeaders());
}

} // namespace pv::http
