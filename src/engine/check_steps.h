#pragma once

#include "engine/check_outcome.h"
#include "engine/run_state.h"
#include "judge/judge_answer.h"
#include "proxylist/proxy_table.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pv::http {
class HttpRequest;
}

namespace pv::engine {

class Application;

// The steps of one row's check, whoever waits for its requests: a pool worker blocking on
// each (proxy_check.cpp) or an event loop told of each request's end (event_checks.cpp).
// Both take the same steps in the same order, so that a row means the same on both.

// The run's settings as a check reads them once, at its start.
struct CheckSettings {
    RunState::Text url;
    RunState::Text feature;
    bool utfDecode = false;
    std::int32_t connectTimeoutMs = 0;
    std::int32_t verifyTimeoutMs = 0;
    bool checkProxyCertificate = false;
    std::shared_ptr<const RunJudge> judge;
    int retries = 0;
};
CheckSettings ReadCheckSettings(const RunState& state);

// The row a check is for, read under the lock; nothing when the check was settled without a
// request (a row without an address is counted done; one whose address or line cannot be
// checked as it shows is failed and counted).
std::optional<proxylist::ProxyRow> ReadRowToCheck(Application& app, std::int32_t row);

// One request through the proxy as one protocol.
struct Attempt {
    bool stopped = false; // the run stopped while it waited
    CheckObservation observed;
    std::optional<judge::JudgeAnswer> judgeAnswer; // the page's, when it echoed the token
    // The page is a judge's answer, in a run whose page did not answer directly.
    bool judgeWithoutOwnAddress = false;
};

// What one request of a check is to be: as which protocol, how many one-second waits it may
// take for the page, and its connect time-out.
struct AttemptPlan {
    proxylist::ProxyProtocol protocol = proxylist::ProxyProtocol::kHttp;
    int waits = 0;
    std::int32_t connectTimeoutMs = 0;
};

// Sets the request up for the attempt and sends it; the judge token the page must echo
// (empty when the page is no judge's).
std::string StartAttempt(http::HttpRequest& request, const proxylist::ProxyRow& proxy,
                         const AttemptPlan& plan, const CheckSettings& settings);
// What the attempt observed once its wait ended, with the response when `complete`; a
// request that neither completed nor failed ran out of time and is aborted.
Attempt ReadAttempt(http::HttpRequest& request, bool complete, std::int64_t delayMs,
                    const std::string& token, const proxylist::ProxyRow& proxy,
                    const CheckSettings& settings);

// What one check of a row found, before a minimum level is applied.
struct Finding {
    bool stopped = false; // the run stopped while it waited
    proxylist::RowOutcome outcome = proxylist::RowOutcome::kUnchecked;
    proxylist::RowFailure failure;
    proxylist::RowReveal reveal;
    std::int64_t delayMs = 0;
};

// One check of a row: its proxy tried as its protocol, or the run's for rows without one, or
// each in turn within one check's time while the proxy answers as if it spoke another.
class ProtocolSearch {
public:
    using Clock = std::chrono::steady_clock;

    // `proxy` and `settings` must outlive it.
    ProtocolSearch(const RunState& state, const proxylist::ProxyRow& proxy,
                   const CheckSettings& settings);
    ProtocolSearch(const ProtocolSearch&) = delete;
    ProtocolSearch& operator=(const ProtocolSearch&) = delete;
    // The first attempt to make.
    AttemptPlan First() const;
    // Takes the attempt just made; the next one to make, or nothing when the check is over.
    std::optional<AttemptPlan> After(Attempt attempt);
    // What the check found, once After gave nothing; a protocol found out is written into the
    // row.
    Finding Result(Application& app, std::int32_t row) const;

private:
    const proxylist::ProxyRow& proxy_;
    const CheckSettings& settings_;
    proxylist::ProxyProtocol chosen_;
    std::span<const proxylist::ProxyProtocol> protocols_;
    int waits_ = 0;
    Clock::time_point end_;
    std::size_t tried_ = 0; // the index of the last attempt's protocol
    std::vector<http::FailReason> reasons_;
    Attempt last_;
};

// Whether a finding is worth a check again after a pause: a failure that may pass (a time-out,
// a dropped connection), not one the proxy meant (a refusal, a wrong protocol).
bool WorthRetrying(const Finding& found);
// How long a transient failure waits before it is tried again.
inline constexpr std::chrono::milliseconds kRetryPause{1000};

// Applies the run's minimum anonymity, writes the row's result and counts it done.
void ConcludeCheck(Application& app, std::int32_t row, Finding found);

} // namespace pv::engine
