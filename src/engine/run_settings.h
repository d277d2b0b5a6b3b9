#pragma once

#include "judge/anonymity.h"
#include "proxylist/proxy_protocol.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pv::toolkit {
class Toolkit;
}

namespace pv::engine {

struct RunJudge;

// What waits for a run's checks: a pool worker each, as the window's run has it, or event
// loops that drive many checks each (event_checks.h); a row ends the same either way.
enum class CheckEngine { kWorkers, kEvents };

// What a run or a target test is asked to do: the page, the feature, and for a run how many
// checks go at once and their time-outs. Texts are code page 936.
struct RunSettings {
    std::string url;
    std::string feature;
    bool utfDecode = true;
    int threads = 0;
    std::int32_t connectTimeoutMs = 0;
    std::int32_t verifyTimeoutMs = 0;
    // What a line without a scheme is checked as; kNotGiven: found by trying each in turn.
    proxylist::ProxyProtocol bareLineProtocol = proxylist::ProxyProtocol::kHttp;
    // Whether an https:// proxy's own certificate must be valid too.
    bool checkProxyCertificate = false;
    // Rows whose proxy hides less count as invalid; kNotKnown: no minimum.
    judge::Anonymity minAnonymity = judge::Anonymity::kNotKnown;
    // How many times a check that timed out or lost its connection is tried again, after a
    // pause; a refusal or a wrong protocol is final.
    int retries = 0;
    // What a probe of the page found just before the run; null: the run probes it itself.
    std::shared_ptr<const RunJudge> probedJudge;
    CheckEngine engine = CheckEngine::kWorkers;
};

// The settings as the window's controls hold them now, with the protocol for lines without a
// scheme as the window's user last chose it: the texts as typed, the numbers by
// their leading digits (none: 0). UI thread.
RunSettings ReadRunSettings(toolkit::Toolkit& toolkit, proxylist::ProxyProtocol bareLineProtocol);

} // namespace pv::engine
