/*
 * Turns the main window's controls into run settings: texts as typed, the check box, and three
 * numbers by their leading digits.
 */
#include "engine/run_settings.h"

#include "text/leading_integer.h"
#include "toolkit/control_names.h"
#include "toolkit/toolkit.h"

namespace pv::engine {

RunSettings ReadRunSettings(toolkit::Toolkit& window, proxylist::ProxyProtocol bareLineProtocol) {
    // Everything past the protocol is fixed here, so a run read from the window uses pool workers,
    // no retries and probes its own page.
    return RunSettings{
        .url = window.GetText(toolkit::kUrlEdit),
        .feature = window.GetText(toolkit::kFeatureEdit),
        .utfDecode = window.GetChecked(toolkit::kUtfDecodeCheck),
        .threads = text::LeadingInteger(window.GetText(toolkit::kThreadsEdit)),
        .connectTimeoutMs = text::LeadingInteger(window.GetText(toolkit::kConnectTimeoutEdit)),
        .verifyTimeoutMs = text::LeadingInteger(window.GetText(toolkit::kVerifyTimeoutEdit)),
        .bareLineProtocol = bareLineProtocol,
        .checkProxyCertificate = false,
        .minAnonymity = judge::Anonymity::kNotKnown,
        .retries = 0,
        .probedJudge = nullptr,
        .engine = CheckEngine::kWorkers,
    };
}

} // namespace pv::engine
