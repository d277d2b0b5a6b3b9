#pragma once

#include "engine/application.h"
#include "engine/run_commands.h"
#include "engine/run_settings.h"
#include "engine/target_test.h"
#include "proxylist/proxy_line.h"
#include "proxylist/proxy_table.h"
#include "shell/headless/headless_toolkit.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/wait_until.h"
#include "text/code_page.h"
#include "text/program_texts.h"
#include "threading/events.h"
#include "toolkit/control_names.h"

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace pv::engine {

using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::RecordedRequest;
using pv::testing_support::Reply;
using pv::testing_support::WaitUntil;

inline const text::ProgramTexts& T = text::Texts();

using pv::testing_support::kFeaturePageUtf8;

// Both ways of running checks, for tests that must hold on either.
inline constexpr CheckEngine kBothEngines[] = {CheckEngine::kWorkers, CheckEngine::kEvents};
inline std::string EngineName(CheckEngine engine) {
    return engine == CheckEngine::kEvents ? "EventLoops" : "Workers";
}
// Names a test of a (case, engine) pair "Case_Engine".
template <typename Info>
std::string CaseOnEngineName(const Info& info) {
    return std::string(std::get<0>(info.param).name) + "_" + EngineName(std::get<1>(info.param));
}

// The window of a session, headless, with the engine behind it. Clicks go to the UI thread
// and, like a real click, do nothing on a disabled button.
class EngineTest : public testing::Test {
protected:
    // The checks measure their delays with `clock`.
    explicit EngineTest(MillisecondClock clock = &SteadyClockMs)
        : app_(std::make_unique<Application>(toolkit_, std::move(clock))) {}
    ~EngineTest() override { app_.reset(); }

    void Click(std::string_view button, void (*handler)(Application&)) {
        toolkit_.RunOnUiThread([&] {
            if (toolkit_.IsEnabled(button)) {
                handler(*app_);
            }
        });
    }
    void ClickStartStop() { Click(toolkit::kStartStopButton, &StartOrStopRun); }
    void ClickPauseResume() { Click(toolkit::kPauseResumeButton, &PauseOrResumeRun); }
    void ClickTest() { Click(toolkit::kTestButton, &TestTarget); }

    // Settings as the user types them (UTF-8 texts are converted for the window).
    void Type(std::string_view control, const std::string& utf8) {
        toolkit_.TypeText(control, text::Utf8ToCp936(utf8));
    }
    void UseTarget(const LoopbackHttpServer& target, std::string path = "/") {
        Type(toolkit::kUrlEdit, target.Url(path));
    }
    int AddRow(const std::string& host, const std::string& port) {
        return toolkit_.ProxyList().AppendProxyRow(host, port);
    }
    int AddProxy(const LoopbackHttpServer& proxy) {
        return AddRow("127.0.0.1", std::to_string(proxy.Port()));
    }
    int AddProxy(const std::string& address) {
        const std::size_t colon = address.find(':');
        return AddRow(address.substr(0, colon), address.substr(colon + 1));
    }

    // A row for a proxy line of any notation.
    int AddLine(const std::string& line) {
        const std::optional<proxylist::ProxyAddress> proxy = proxylist::ParseProxyLine(line);
        EXPECT_TRUE(proxy) << line;
        return proxy ? toolkit_.ProxyList().AppendProxyRow(*proxy) : -1;
    }
    // Settings for a run of a few loopback proxies against `url`, which holds `feature`.
    static RunSettings LoopbackRunSettings(const std::string& url, const std::string& feature) {
        RunSettings settings;
        settings.url = url;
        settings.feature = feature;
        settings.utfDecode = true;
        settings.threads = 20;
        settings.connectTimeoutMs = 3000;
        settings.verifyTimeoutMs = 5000;
        return settings;
    }
    // The same for runs whose every check ends on an answer, through real proxy processes
    // (stunnel, dante, tinyproxy): a machine loaded by sanitized tests may take seconds for a
    // handshake, and no check here waits out its time unless something is wrong.
    static RunSettings HandshakeRunSettings(const std::string& url, const std::string& feature) {
        RunSettings settings = LoopbackRunSettings(url, feature);
        settings.connectTimeoutMs = 15000;
        settings.verifyTimeoutMs = 30000;
        return settings;
    }
    // Starts a run with these settings, as the start command does, on event loops when the
    // test asks for them.
    void StartWith(const RunSettings& settings) {
        RunSettings onEngine = settings;
        if (engine_ == CheckEngine::kEvents) {
            onEngine.engine = CheckEngine::kEvents;
        }
        RunStart start = RunStart::kNotStarted;
        toolkit_.RunOnUiThread([&] { start = StartRun(*app_, onEngine, RunRows{}); });
        ASSERT_EQ(start, RunStart::kStarted);
    }
    // The same, waiting for the run's end.
    void RunWith(const RunSettings& settings) {
        StartWith(settings);
        WaitForRunEnd();
    }
    // Starts a run with the settings the window's controls hold: by its start button on
    // workers; on event loops, which the window does not use, with the settings as the button
    // reads them.
    void StartFromWindow() {
        if (engine_ == CheckEngine::kWorkers) {
            ClickStartStop();
            return;
        }
        RunSettings settings;
        toolkit_.RunOnUiThread(
            [&] { settings = ReadRunSettings(toolkit_, proxylist::ProxyProtocol::kHttp); });
        StartWith(settings);
    }
    void RunFromWindow() {
        StartFromWindow();
        WaitForRunEnd();
    }
    bool RunUnderWay() { return toolkit_.GetCaption(toolkit::kStartStopButton) == T.captionStop; }
    // Waits until the run thread has ended (the report, if any, answered by the responder).
    void WaitForRunEnd() { ASSERT_TRUE(app_->RunRunner().Wait(60000)) << "the run did not end"; }
    void RunToEnd() {
        ClickStartStop();
        WaitForRunEnd();
    }
    proxylist::ProxyRow Row(int index) { return *toolkit_.ProxyList().ReadRow(index); }
    std::vector<std::string> MessageTexts() {
        std::vector<std::string> texts;
        for (const auto& message : toolkit_.Messages()) {
            texts.push_back(message.text);
        }
        return texts;
    }
    std::string Report(int valid, int invalid) {
        return T.reportValid + std::to_string(valid) + T.reportInvalid + std::to_string(invalid);
    }
    void ExpectPanes(int done, int valid, int invalid) {
        EXPECT_EQ(toolkit_.PaneText(1), T.paneDone + std::to_string(done));
        EXPECT_EQ(toolkit_.PaneText(2), T.paneValid + std::to_string(valid));
        EXPECT_EQ(toolkit_.PaneText(3), T.paneInvalid + std::to_string(invalid));
    }
    void ExpectIdleButtons() {
        EXPECT_EQ(toolkit_.GetCaption(toolkit::kStartStopButton), T.captionStart);
        EXPECT_TRUE(toolkit_.IsEnabled(toolkit::kStartStopButton));
        EXPECT_EQ(toolkit_.GetCaption(toolkit::kPauseResumeButton), T.captionPause);
        EXPECT_FALSE(toolkit_.IsEnabled(toolkit::kPauseResumeButton));
    }

    shell::HeadlessToolkit toolkit_;
    std::unique_ptr<Application> app_;
    // What RunWith runs the checks on.
    CheckEngine engine_ = CheckEngine::kWorkers;
};

} // namespace pv::engine
