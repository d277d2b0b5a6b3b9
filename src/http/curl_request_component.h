#pragma once

#include "http/curl_transfer.h"
#include "http/request_component.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace pv::http {

// The request component over libcurl: keeps the settings and the request it is given, turns
// them into a transfer's options when the request is sent (curl_request_setup.cpp), and
// reads the response the transfer received.
class CurlRequestComponent final : public RequestComponent {
public:
    CurlRequestComponent(EasyHandle easy, MultiHandle multi)
        : transfer_(std::move(easy), std::move(multi)) {}
    // Transfers on `loop` (see CurlTransfer).
    CurlRequestComponent(EasyHandle easy, CurlEventLoop& loop, std::function<void()> onEnded)
        : transfer_(std::move(easy), loop, std::move(onEnded)) {}
    CurlRequestComponent(const CurlRequestComponent&) = delete;
    CurlRequestComponent& operator=(const CurlRequestComponent&) = delete;

    bool Open(std::string_view method, std::string_view url, bool async) override;
    bool SetProxy(ProxySetting setting, std::string_view server, std::string_view bypass) override;
    bool SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) override;
    bool SetRequestHeader(std::string_view name, std::string_view value) override;
    bool Send(const std::string* body) override;
    bool WaitForResponse(int seconds) override;
    bool Abort() override;
    std::optional<int> Status() override;
    std::optional<std::string> StatusText() override;
    std::optional<std::string> ResponseText() override;
    std::optional<std::string> ResponseBody() override;
    std::unique_ptr<std::istream> ResponseStream() override;
    std::optional<std::string> GetResponseHeader(std::string_view name) override;
    std::optional<std::string> GetAllResponseHeaders() override;
    std::optional<OptionValue> Option(int index, const OptionValue& value) override;
    bool SetCredentials(std::string_view user, std::string_view password,
                        CredentialsFor flags) override;
    bool SetClientCertificate(std::string_view certificate) override;
    bool SetAutoLogonPolicy(AutoLogonPolicy policy) override;
    RequestFailure Failure() override;

    static constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
    // The most a body cap may be set to: a list site's page, which may be large.
    static constexpr std::size_t kLargestBodyCap = 32 * 1024 * 1024;
    static constexpr std::int32_t kMostRedirects = 10;
    // The time-outs of a request whose caller set none.
    static constexpr int kDefaultConnectMs = 60000;
    static constexpr int kDefaultSendMs = 30000;
    static constexpr int kDefaultReceiveMs = 30000;

private:
    enum class State { kIdle, kOpened, kTransferring, kComplete, kFailed };

    // The request's sections as libcurl options, on the transfer's fresh handle.
    void Configure(const std::string* body);
    void SetConnection(CURL* easy, long connectTimeoutMs);
    // The proxy as libcurl takes it, with its scheme; empty for none.
    std::string ProxyUrl() const;
    void SetRedirects(CURL* easy);
    void SetTls(CURL* easy);
    void SetLogins(CURL* easy);
    void SetMethodAndBody(CURL* easy, const std::string* body);
    void SetHeaders(CURL* easy);

    // Takes the transfer's end, once it has one, as the request's.
    void FollowTransfer();
    bool ResponseReady();

    bool& FlagOption(int index);
    bool WriteOption(int index, const OptionValue& value);
    std::optional<OptionValue> ReadOption(int index);

    CurlTransfer transfer_;

    // Settings that outlive one request.
    std::string proxy_; // empty: none
    std::string noProxy_;
    int resolveMs_ = 0;
    int connectMs_ = kDefaultConnectMs;
    int sendMs_ = kDefaultSendMs;
    int receiveMs_ = kDefaultReceiveMs;
    bool followRedirects_ = true;
    bool httpsToHttp_ = false;
    bool ignoreCertificateErrors_ = false;
    bool ignoreProxyCertificateErrors_ = false;
    bool compressedBody_ = false;
    std::int32_t maxRedirects_ = kMostRedirects;
    std::string caFile_;
    std::size_t bodyCap_ = kMaxBodyBytes;
    std::int32_t ipVersion_ = 0;
    std::string user_;
    std::string password_;
    std::string proxyUser_;
    std::string proxyPassword_;
    std::string clientCertificate_;
    AutoLogonPolicy autoLogonPolicy_ = kLogonAlways;

    // The request.
    State state_ = State::kIdle;
    std::string method_;
    std::string url_;
    bool async_ = false;
    std::vector<std::pair<std::string, std::string>> headers_;
    HeaderList headerList_;
    std::string requestBody_;
    std::string userAgentSent_;
    std::string failure_;
};

} // namespace pv::http
