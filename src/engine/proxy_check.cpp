#include "engine/proxy_check.h"

#include "engine/application.h"
#include "engine/check_outcome.h"
#include "engine/judge_probe.h"
#include "http/http_request.h"
#include "judge/judge_answer.h"
#include "proxylist/proxy_table.h"
#include "text/ascii.h"
#include "text/feature_search.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace pv::engine {

namespace {

using proxylist::ProxyProtocol;
using SteadyClock = std::chrono::steady_clock;

// How long a transient failure waits before it is tried again.
constexpr std::chrono::milliseconds kRetryPause{1000};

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

// One request through the proxy as one protocol.
struct Attempt {
    bool stopped = false; // the pool stopped while it waited
    CheckObservation observed;
    std::optional<judge::JudgeAnswer> judgeAnswer; // the page's, when it echoed the token
    // The page is a judge's answer, in a run whose page did not answer directly.
    bool judgeWithoutOwnAddress = false;
};

struct CheckSettings {
    RunState::Text url;
    RunState::Text feature;
    bool utfDecode = false;
    std::int32_t connectTimeoutMs = 0;
    std::int32_t verifyTimeoutMs = 0;
    bool checkProxyCertificate = false;
    std::shared_ptr<const RunJudge> judge;
};

// Waits `waits` one-second steps for the page at most; connects within `connectTimeoutMs`.
Attempt TryProxy(Application& app, const proxylist::ProxyRow& proxy, ProxyProtocol protocol,
                 const CheckSettings& settings, int waits, std::int32_t connectTimeoutMs) {
    threading::TaskPool& pool = app.CheckWorkers();
    http::HttpRequest request;
    Attempt attempt;
    CheckObservation& observed = attempt.observed;
    observed.connectTimeoutMs = settings.connectTimeoutMs;

    const std::int64_t start = app.NowMs();
    request.SetProxy(proxylist::CheckedProxyUrl(proxy.host, proxy.port, protocol),
                     http::kProxyNamed);
    if (proxy.login) {
        request.SetCredentials(proxy.login->user, proxy.login->password,
                               http::kCredentialsForProxy);
        observed.proxyLogin = true;
    }
    if (protocol == ProxyProtocol::kHttps && !settings.checkProxyCertificate) {
        // Public TLS proxies nearly all present certificates of their own making; the check
        // asks whether the proxy works. The page's certificate is checked all the same.
        request.Option(http::kOptionIgnoreProxyCertificateErrors, std::int32_t{1});
    }
    request.SetTimeouts(connectTimeoutMs, connectTimeoutMs, settings.verifyTimeoutMs,
                        settings.verifyTimeoutMs);
    // Open writes the URL it took back into it.
    const std::string token = settings.judge->judgePage ? NewJudgeToken() : std::string();
    std::string url = token.empty() ? *settings.url : WithJudgeToken(*settings.url, token);
    request.Open(url, "GET", true);
    request.SetUserAgent();
    request.Send();

    bool complete = false;
    for (int wait = waits; wait > 0 && !complete; --wait) {
        complete = request.WaitForResponse(1);
        if (complete) {
            break;
        }
        if (pool.State() != threading::kRunning) {
            request.Abort();
            attempt.stopped = true;
            return attempt;
        }
        observed.transferFailure = request.Failure();
        if (observed.transferFailure.reason != http::FailReason::kNone) {
            break;
        }
    }
    observed.delayMs = app.NowMs() - start;

    std::string page;
    if (complete) {
        page = settings.utfDecode ? request.ResponseBodyUtf8() : request.ResponseBodyText();
        observed.httpStatus = request.Status();
    } else {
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

// What one check of a row found, before a minimum level is applied.
struct Finding {
    bool stopped = false; // the pool stopped while it waited
    proxylist::RowOutcome outcome = proxylist::RowOutcome::kUnchecked;
    proxylist::RowFailure failure;
    proxylist::RowReveal reveal;
    std::int64_t delayMs = 0;
};

// Checks the row's proxy once: as its protocol, or the run's for rows without one, or each in
// turn within one check's time. A protocol found out is written into the row.
Finding CheckOnce(Application& app, std::int32_t row, const proxylist::ProxyRow& proxy,
                  const CheckSettings& settings) {
    RunState& state = app.State();
    // Every attempt shares one check's bound: later ones get what the earlier ones left.
    const int waits = WaitCountFor(settings.verifyTimeoutMs);
    const SteadyClock::time_point end = SteadyClock::now() + std::chrono::seconds(waits);
    const ProxyProtocol chosen =
        proxy.protocol != ProxyProtocol::kNotGiven ? proxy.protocol : state.bareLineProtocol.load();
    const std::span<const ProxyProtocol> protocols =
        chosen == ProxyProtocol::kNotGiven ? std::span<const ProxyProtocol>(FindOutOrder())
                                           : std::span<const ProxyProtocol>(&chosen, 1);
    Attempt attempt =
        TryProxy(app, proxy, protocols.front(), settings, waits, settings.connectTimeoutMs);
    ProxyProtocol tried = protocols.front();
    std::vector<http::FailReason> attempts = {attempt.observed.transferFailure.reason};
    for (std::size_t next = 1;
         next < protocols.size() && !attempt.stopped &&
         SpeaksAnotherProtocol(attempt.observed.transferFailure.reason, next > 1);
         ++next) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
        if (left.count() <= 0) {
            break;
        }
        tried = protocols[next];
        attempt =
            TryProxy(app, proxy, tried, settings, static_cast<int>((left.count() + 999) / 1000),
                     static_cast<std::int32_t>(
                         std::min<std::int64_t>(settings.connectTimeoutMs, left.count())));
        attempts.push_back(attempt.observed.transferFailure.reason);
    }
    Finding found;
    if (attempt.stopped) {
        found.stopped = true;
        return found;
    }

    const CheckObservation& observed = attempt.observed;
    const http::FailReason reason = observed.transferFailure.reason;
    if (protocols.size() > 1 && tried != ProxyProtocol::kHttp &&
        !SpeaksAnotherProtocol(reason, true) && !NobodyAnswered(reason)) {
        const threading::Lock::Holder hold(app.GlobalLock());
        app.Toolkit().ProxyList().SetProtocol(row, tried);
    }
    found.outcome = ClassifyCheck(observed);
    found.failure = FailureOfCheck(observed, found.outcome);
    // Finding out, the last attempt's reason is no answer of the protocol it names.
    if (protocols.size() > 1 && (SpeaksAnotherProtocol(reason, true) || NobodyAnswered(reason)) &&
        !proxylist::IsValid(found.outcome)) {
        found.failure = http::FoundNoProtocol(attempts);
    }
    found.reveal = RevealOf(attempt, found.outcome, tried, settings, proxy.host, app.Countries());
    found.delayMs = observed.delayMs;
    return found;
}

// Waits `pause`, a tenth at a time; false when the pool stops meanwhile.
bool PauseUnlessStopped(threading::TaskPool& pool, std::chrono::milliseconds pause) {
    const SteadyClock::time_point end = SteadyClock::now() + pause;
    while (SteadyClock::now() < end) {
        if (pool.State() != threading::kRunning) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<SteadyClock::duration>(pause / 10, end - SteadyClock::now()));
    }
    return pool.State() == threading::kRunning;
}

} // namespace

void FailWithoutConnecting(Application& app, std::int32_t row, http::FailReason reason) {
    RunState& state = app.State();
    CheckObservation observed;
    observed.connectTimeoutMs = state.connectTimeoutMs.load();
    observed.transferFailure = {reason, 0};
    const proxylist::RowOutcome outcome = ClassifyCheck(observed);
    state.invalidCount.fetch_add(1);
    WriteResult(app, row, outcome, "*/*", FailureOfCheck(observed, outcome), {});
    state.doneCount.fetch_add(1);
}

int WaitCountFor(std::int32_t verifyTimeoutMs) {
    return verifyTimeoutMs / 1000 + (verifyTimeoutMs % 1000 > 0 ? 1 : 0);
}

void WriteResult(Application& app, std::int32_t row, proxylist::RowOutcome outcome,
                 std::string_view delay, proxylist::RowFailure failure,
                 const proxylist::RowReveal& reveal) {
    const threading::Lock::Holder hold(app.GlobalLock());
    proxylist::ProxyTable& table = app.Toolkit().ProxyList();
    table.SetResult(row, delay, StatusTextOf(outcome), StateImageOf(outcome), outcome, failure,
                    reveal);
    RunState& state = app.State();
    if (row > state.highestShownRow) {
        table.EnsureVisible(row + 1);
        state.highestShownRow = row + 1;
    }
}

void ProxyCheckTask(Application& app, std::int32_t row) {
    RunState& state = app.State();
    if (app.CheckWorkers().State() != threading::kRunning) {
        return;
    }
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
        return;
    }
    if (!proxy || proxy->host.empty() || proxy->port.empty()) {
        state.doneCount.fetch_add(1);
        return;
    }

    CheckSettings settings;
    settings.url = state.Url();
    settings.feature = state.Feature();
    settings.utfDecode = state.utfDecode.load() == 1;
    settings.connectTimeoutMs = state.connectTimeoutMs.load();
    settings.verifyTimeoutMs = state.verifyTimeoutMs.load();
    settings.checkProxyCertificate = state.checkProxyCertificate.load();
    settings.judge = state.Judge();

    Finding found = CheckOnce(app, row, *proxy, settings);
    // A failure that may pass (a time-out, a dropped connection) is tried again after a
    // pause; one the proxy meant (a refusal, a wrong protocol) is not.
    for (int retries = state.retries.load();
         retries > 0 && !found.stopped && !proxylist::IsValid(found.outcome) &&
         IsTransientFailure(found.failure);
         --retries) {
        if (!PauseUnlessStopped(app.CheckWorkers(), kRetryPause)) {
            found.stopped = true;
            break;
        }
        found = CheckOnce(app, row, *proxy, settings);
    }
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
