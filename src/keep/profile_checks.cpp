/*
 * Checks proxies against named check profiles, apart from the main checks. CheckForProfile sends
 * one request through a proxy to a profile's URL and judges the answer with ProfileFailure.
 * ProfileChecker's Run loops over CheckDue, which notes the profile names to the store at most
 * every kNoteEveryMs. For each profile, CheckDue takes batches of up to atOnce due proxies, checks
 * each batch on one thread per proxy, and writes the batch's results before taking the next. A
 * store failure makes Run wait kStoreRetry and start over.
 */
#include "keep/profile_checks.h"

#include "http/http_request.h"
#include "proxylist/proxy_line.h"

#include <algorithm>
#include <thread>

namespace pv::keep {

namespace {

using proxylist::ProxyProtocol;

std::int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ProfileCheckResult CheckForProfile(const pool::ProfileDue& proxy, const pool::CheckProfile& profile,
                                   const ProfileCheckLimits& limits,
                                   const std::function<bool()>& stopAsked) {
    // The protocol the proxy was last checked as wins over the line's own; with neither, http.
    ProxyProtocol protocol =
        proxy.checkedAs != ProxyProtocol::kNotGiven ? proxy.checkedAs : proxy.proxy.protocol;
    if (protocol == ProxyProtocol::kNotGiven) {
        protocol = ProxyProtocol::kHttp;
    }
    http::HttpRequest request;
    request.SetProxy(proxylist::CheckedProxyUrl(proxy.proxy.host, proxy.proxy.port, protocol),
                     http::kProxyNamed);
    if (!proxy.proxy.user.empty() || !proxy.proxy.password.empty()) {
        request.SetCredentials(proxy.proxy.user, proxy.proxy.password, http::kCredentialsForProxy);
    }
    if (protocol == ProxyProtocol::kHttps && !limits.checkProxyCertificate) {
        request.Option(http::kOptionIgnoreProxyCertificateErrors, std::int32_t{1});
    }
    request.SetTimeouts(limits.connectTimeoutMs, limits.connectTimeoutMs, limits.verifyTimeoutMs,
                        limits.verifyTimeoutMs);
    std::string url = profile.url;
    const std::int64_t start = SteadyNowMs();
    request.Open(url, profile.method, true);
    request.SetUserAgent();
    for (const auto& [name, value] : profile.headers) {
        request.SetRequestHeader(name, value);
    }
    request.Send();
    bool complete = false;
    // Waits one second at a time, so a stop is seen within about a second. The count rounds the
    // time-out up to whole seconds, at least 1: for example, 2500 ms gives 3 waits.
    for (int wait = std::max(1, (limits.verifyTimeoutMs + 999) / 1000); wait > 0; --wait) {
        complete = request.WaitForResponse(1);
        if (complete || (stopAsked && stopAsked()) ||
            request.Failure().reason != http::FailReason::kNone) {
            break;
        }
    }
    ProfileCheckResult result;
    // The delay runs from just before Open until waiting ends, whether or not an answer came.
    result.delayMs = SteadyNowMs() - start;
    if (!complete) {
        const http::RequestFailure failure = request.Failure();
        request.Abort();
        result.reason = failure.reason != http::FailReason::kNone ? http::FailureText(failure)
                                                                  : "no answer in time";
        return result;
    }
    result.reason = pool::ProfileFailure(profile, request.Status(), request.ResponseBodyBytes(),
                                         result.delayMs);
    // Success means ProfileFailure had nothing to say.
    result.success = result.reason.empty();
    return result;
}

ProfileChecker::ProfileChecker(pool::PoolStore& store, std::vector<pool::CheckProfile> profiles,
                               pool::ScheduleSettings schedule, int atOnce, KeepClock& clock,
                               Check check)
    : store_(store)
    , profiles_(std::move(profiles))
    , schedule_(schedule)
    , atOnce_(std::max(1, atOnce))
    , clock_(clock)
    , check_(std::move(check)) {
    // A profile's failures never retire a proxy: that is the main check's to say.
    schedule_.retireAfter = INT32_MAX;
}

int ProfileChecker::CheckDue(const std::function<bool()>& stopAsked) {
    // Names are sent again only once kNoteEveryMs of wall time has passed since the last note.
    if (clock_.NowMs() - notedAtMs_ >= kNoteEveryMs) {
        std::vector<std::string> names;
        for (const pool::CheckProfile& profile : profiles_) {
            names.push_back(profile.name);
        }
        store_.NoteProfiles(names, clock_.NowMs());
        notedAtMs_ = clock_.NowMs();
    }
    int checked = 0;
    for (const pool::CheckProfile& profile : profiles_) {
        if (stopAsked()) {
            break;
        }
        checked += CheckProfile(profile, stopAsked);
    }
    return checked;
}

int ProfileChecker::CheckProfile(const pool::CheckProfile& profile,
                                 const std::function<bool()>& stopAsked) {
    pool::ScheduleSettings schedule = schedule_;
    // A profile's own interval replaces the shared one for its due times.
    schedule.intervalMs = profile.everyMs.value_or(schedule_.intervalMs);
    int checked = 0;
    for (;;) {
        const std::vector<pool::ProfileDue> due =
            store_.DueForProfile(profile.name, clock_.NowMs(), static_cast<std::size_t>(atOnce_));
        if (due.empty() || stopAsked()) {
            return checked;
        }
        std::vector<ProfileCheckResult> results(due.size());
        std::vector<std::thread> checks;
        for (std::size_t i = 0; i < due.size(); ++i) {
            // Each thread writes only its own slot of results, and all are joined before any
            // result is read.
            checks.emplace_back(
                [this, &due, &results, &profile, i] { results[i] = check_(due[i], profile); });
        }
        for (std::thread& check : checks) {
            check.join();
        }
        std::vector<pool::ProfileUpdate> updates;
        const std::int64_t at = clock_.NowMs();
        for (std::size_t i = 0; i < due.size(); ++i) {
            pool::ProfileUpdate update;
            update.id = due[i].id;
            update.checkedAtMs = at;
            update.success = results[i].success;
            update.delayMs = results[i].delayMs;
            update.reason = results[i].reason;
            // The next due time follows this profile's schedule, whose retireAfter the constructor
            // raised.
            update.standing = pool::AfterResult(due[i].standing, update.success, schedule);
            update.uptime = due[i].uptime;
            update.uptime.Record(at, update.success);
            update.dueAtMs = pool::NextDueMs(update.standing, at, schedule);
            updates.push_back(std::move(update));
        }
        // One store write per batch; the loop ends only when none are due or a stop is asked.
        store_.WriteProfileResults(profile.name, updates);
        checked += static_cast<int>(due.size());
        if (stopAsked()) {
            return checked;
        }
    }
}

void ProfileChecker::Run(const std::function<bool()>& stopAsked) {
    while (!stopAsked()) {
        try {
            CheckDue(stopAsked);
        } catch (const pool::PoolError&) {
            // A store failure restarts CheckDue after kStoreRetry instead of the usual kLook
            // pause.
            clock_.SleepFor(kStoreRetry);
            continue;
        }
        clock_.SleepFor(kLook);
    }
}

} // namespace pv::keep
