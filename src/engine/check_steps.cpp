#include "engine/check_steps.h"

#include "engine/application.h"
#include "engine/judge_probe.h"
#include "engine/proxy_check.h"
#include "http/http_request.h"
#include "text/ascii.h"
#include "text/feature_search.h"

#include <algorithm>
#include <array>

namespace pv::engine {

namespace {

using proxylist::ProxyProtocol;

// What a row without a protocol is tried as when the run finds it out: the order in which a
// failure that none answered names its attempts, the most common first.
const std::array<ProxyProtocol, std::size(http::kFindOutProtocolNames)>& FindOutOrder() {
    static const auto order = [] {
        std::array<ProxyProtocol, std::size(http::kFindOutProtocolNames)> protocols{};
        for (std::size_t i = 0; i < protocols.size(); ++i) {
            protocols[i] = *proxylist::ProtocolNamed(http::kFindOutProtocolNames[i]);
        }
        return protocols;
    }();
    return order;
}

// A failure that shows the proxy answered in another protocol than the one tried: worth
// trying the next. A refused or silent proxy is not, unless an earlier attempt showed it
// alive: then silence means it waits for more of a greeting than the one sent (a TLS proxy
// given a SOCKS5 greeting waits for the rest of a TLS record).
bool SpeaksAnotherProtocol(http::FailReason reason, bool shownAlive) {
    using http::FailReason;
    if (shownAlive && (reason == FailReason::kConnectTimeout || reason == FailReason::kNoAnswer)) {
        return true;
    }
    return reason == FailReason::kClosed || reason == FailReason::kNotHttp ||
           reason == FailReason::kSocksHandshake || reason == FailReason::kProxyTls;
}

// A failure that shows nothing about the protocol: nobody answered.
bool NobodyAnswered(http::FailReason reason) {
    using http::FailReason;
    return reason == FailReason::kProxyNotResolved || reason == FailReason::kProxyMalformed ||
           reason == FailReason::kProxyUnreachable || reason == FailReason::kRefused ||
           reason == FailReason::kConnectTimeout || reason == FailReason::kNoAnswer;
}

bool IsHttpsUrl(std::string_view url) {
    return url.size() >= 8 && text::EqualsIgnoringAsciiCase(url.substr(0, 8), "https://");
}

// What the check learned of the proxy: from the judge's answer, when the page is a judge
// page and the check valid, and the country of the exit address or else of the proxy's host.
proxylist::RowReveal RevealOf(const Attempt& attempt, proxylist::RowOutcome outcome,
                              ProxyProtocol protocol, const CheckSettings& settings,
                              std::string_view host, const geoip::CountryDatabase* countries) {
    proxylist::RowReveal reveal;
    if (attempt.judgeAnswer && proxylist::IsValid(outcome)) {
        // Only an HTTP proxy (over TLS or not) sees a plain-HTTP request and can add headers.
        const bool headersReachJudge =
            (protocol == ProxyProtocol::kHttp || protocol == ProxyProtocol::kHttps) &&
            !IsHttpsUrl(*settings.url);
        reveal.exitAddress = attempt.judgeAnswer->exitAddress;
        reveal.fromExitAddressOnly = !headersReachJudge;
        reveal.anonymity = judge::JudgeAnonymity(*attempt.judgeAnswer, settings.judge->ownAddresses,
                                                 headersReachJudge);
    }
    reveal.ownAddressUnknown = attempt.judgeWithoutOwnAddress && proxylist::IsValid(outcome);
    if (countries != nullptr) {
        std::string_view address = reveal.exitAddress.empty() ? host : reveal.exitAddress;
        if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        }
        reveal.country = countries->CountryOf(address);
    }
    return reveal;
}

} // namespace

CheckSettings ReadCheckSettings(const RunState& state) {
    CheckSettings settings;
    settings.url = state.Url();
    settings.feature = state.Feature();
    settings.utfDecode = state.utfDecode.load() == 1;
    settings.connectTimeoutMs = state.connectTimeoutMs.load();
    settings.verifyTimeoutMs = state.verifyTimeoutMs.load();
    settings.checkProxyCertificate = state.checkProxyCertificate.load();
    settings.judge = state.Judge();
    settings.retries = state.retries.load();
    return settings;
}

std::optional<proxylist::ProxyRow> ReadRowToCheck(Application& app, std::int32_t row) {
    std::optional<proxylist::ProxyRow> proxy;
    {
        const threading::Lock::Holder hold(app.GlobalLock());
        proxy = app.Toolkit().ProxyList().ReadRow(row);
    }
    if (proxy && (!proxy->unreadableLine.empty() ||
                  !proxylist::IsPlainAuthority(proxy->host, proxy->port))) {
        // The address a request would go to is not the one the row shows, or the line's
        // login was not read: no connection is made.
        FailWithoutConnecting(app, row,
                              proxy->unreadableLine.empty() ? http::FailReason::kProxyMalformed
                                                            : http::FailReason::kLineUnreadable);
        return std::nullopt;
    }
    if (!proxy || proxy->host.empty() || proxy->port.empty()) {
        app.State().doneCount.fetch_add(1);
        return std::nullopt;
    }
    return proxy;
}

std::string StartAttempt(http::HttpRequest& request, const proxylist::ProxyRow& proxy,
                         const AttemptPlan& plan, const CheckSettings& settings) {
    request.SetProxy(proxylist::CheckedProxyUrl(proxy.host, proxy.port, plan.protocol),
                     http::kProxyNamed);
    if (proxy.login) {
        request.SetCredentials(proxy.login->user, proxy.login->password,
                               http::kCredentialsForProxy);
    }
    if (plan.protocol == ProxyProtocol::kHttps && !settings.checkProxyCertificate) {
        // Public TLS proxies nearly all present certificates of their own making; the check
        // asks whether the proxy works. The page's certificate is checked all the same.
        request.Option(http::kOptionIgnoreProxyCertificateErrors, std::int32_t{1});
    }
    request.SetTimeouts(plan.connectTimeoutMs, plan.connectTimeoutMs, settings.verifyTimeoutMs,
                        settings.verifyTimeoutMs);
    // Open writes the URL it took back into it.
    std::string token = settings.judge->judgePage ? NewJudgeToken() : std::string();
    std::string url = token.empty() ? *settings.url : WithJudgeToken(*settings.url, token);
    request.Open(url, "GET", true);
    request.SetUserAgent();
    request.Send();
    return token;
}

Attempt ReadAttempt(http::HttpRequest& request, bool complete, std::int64_t delayMs,
                    const std::string& token, const proxylist::ProxyRow& proxy,
                    const CheckSettings& settings) {
    Attempt attempt;
    CheckObservation& observed = attempt.observed;
    observed.connectTimeoutMs = settings.connectTimeoutMs;
    observed.proxyLogin = proxy.login.has_value();
    observed.delayMs = delayMs;
    std::string page;
    if (complete) {
        page = settings.utfDecode ? request.ResponseBodyUtf8() : request.ResponseBodyText();
        observed.httpStatus = request.Status();
    } else {
        observed.transferFailure = request.Failure();
        observed.outOfTime = observed.transferFailure.reason == http::FailReason::kNone;
        request.Abort();
    }
    observed.pageReceived = !page.empty();
    observed.featureFound = text::FindFeature(page, *settings.feature) != std::string::npos;
    // A page without the token may come from a cache or a responder that fakes the echo.
    if (!token.empty() && page.find(token) != std::string::npos) {
        attempt.judgeAnswer = judge::ReadJudgeAnswer(page);
    } else if (!settings.judge->pageAnswered && observed.featureFound) {
        attempt.judgeWithoutOwnAddress = judge::ReadJudgeAnswer(page).has_value();
    }
    return attempt;
}

ProtocolSearch::ProtocolSearch(const RunState& state, const proxylist::ProxyRow& proxy,
                               const CheckSettings& settings)
    : proxy_(proxy)
    , settings_(settings)
    , chosen_(proxy.protocol != ProxyProtocol::kNotGiven ? proxy.protocol
                                                         : state.bareLineProtocol.load())
    , protocols_(chosen_ == ProxyProtocol::kNotGiven
                     ? std::span<const ProxyProtocol>(FindOutOrder())
                     : std::span<const ProxyProtocol>(&chosen_, 1))
    // Every attempt shares one check's bound: later ones get what the earlier ones left.
    , waits_(WaitCountFor(settings.verifyTimeoutMs))
    , end_(Clock::now() + std::chrono::seconds(waits_)) {}

AttemptPlan ProtocolSearch::First() const {
    return {protocols_.front(), waits_, settings_.connectTimeoutMs};
}

std::optional<AttemptPlan> ProtocolSearch::After(Attempt attempt) {
    reasons_.push_back(attempt.observed.transferFailure.reason);
    last_ = std::move(attempt);
    const std::size_t next = tried_ + 1;
    if (next >= protocols_.size() || last_.stopped ||
        !SpeaksAnotherProtocol(last_.observed.transferFailure.reason, next > 1)) {
        return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    if (left.count() <= 0) {
        return std::nullopt;
    }
    tried_ = next;
    return AttemptPlan{protocols_[next], static_cast<int>((left.count() + 999) / 1000),
                       static_cast<std::int32_t>(
                           std::min<std::int64_t>(settings_.connectTimeoutMs, left.count()))};
}

Finding ProtocolSearch::Result(Application& app, std::int32_t row) const {
    Finding found;
    if (last_.stopped) {
        found.stopped = true;
        return found;
    }
    const ProxyProtocol tried = protocols_[tried_];
    const CheckObservation& observed = last_.observed;
    const http::FailReason reason = observed.transferFailure.reason;
    if (protocols_.size() > 1 && tried != ProxyProtocol::kHttp &&
        !SpeaksAnotherProtocol(reason, true) && !NobodyAnswered(reason)) {
        const threading::Lock::Holder hold(app.GlobalLock());
        app.Toolkit().ProxyList().SetProtocol(row, tried);
    }
    found.outcome = ClassifyCheck(observed);
    found.failure = FailureOfCheck(observed, found.outcome);
    // Finding out, the last attempt's reason is no answer of the protocol it names.
    if (protocols_.size() > 1 && (SpeaksAnotherProtocol(reason, true) || NobodyAnswered(reason)) &&
        !proxylist::IsValid(found.outcome)) {
        found.failure = http::FoundNoProtocol(reasons_);
    }
    found.reveal = RevealOf(last_, found.outcome, tried, settings_, proxy_.host, app.Countries());
    found.delayMs = observed.delayMs;
    return found;
}

bool WorthRetrying(const Finding& found) {
    return !found.stopped && !proxylist::IsValid(found.outcome) &&
           IsTransientFailure(found.failure);
}

void ConcludeCheck(Application& app, std::int32_t row, Finding found) {
    RunState& state = app.State();
    if (found.stopped) {
        state.doneCount.fetch_add(1);
        return;
    }
    const judge::Anonymity minimum = state.minAnonymity.load();
    if (minimum != judge::Anonymity::kNotKnown && proxylist::IsValid(found.outcome) &&
        !judge::HidesAtLeast(found.reveal.anonymity, minimum)) {
        found.outcome = proxylist::RowOutcome::kInvalid;
        found.failure = {http::FailReason::kHidesTooLittle, 0};
    }
    if (proxylist::IsValid(found.outcome)) {
        state.validCount.fetch_add(1);
        WriteResult(app, row, found.outcome, std::to_string(found.delayMs), found.failure,
                    found.reveal);
    } else {
        state.invalidCount.fetch_add(1);
        WriteResult(app, row, found.outcome, "*/*", found.failure, found.reveal);
    }
    state.doneCount.fetch_add(1);
}

} // namespace pv::engine
