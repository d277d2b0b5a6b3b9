/*
 * Checks that constructing a Program on a HeadlessToolkit wires the window: the skin module found
 * in the current directory is applied and loaded, each command button and list-menu entry reaches
 * its handler, import goes through the open dialog, and closing the window mid-run ends the
 * message loop. Every test runs with a fresh temporary directory as the current directory, so
 * files the program writes or looks for land there. Handlers are observed only through the
 * toolkit: its message boxes, its list, its menu checks and its file-dialog requests.
 */
#include "proxylist/proxy_table.h"
#include "shell/headless/headless_toolkit.h"
#include "shell/start_up.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "text/program_texts.h"
#include "toolkit/control_names.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

namespace pv::shell {
namespace {

using namespace pv::toolkit; // the controls' names and the toolkit's types

using testing_support::LoopbackHttpServer;
using testing_support::ReadBytes;
using testing_support::Reply;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteBytes;

// Expected message texts are compared against the program's own text table, so these tests follow
// its wording.
const text::ProgramTexts& T = text::Texts();

class StartUpTest : public testing::Test {
protected:
    // Gathers the texts of the message boxes shown so far, in order, so a whole sequence can be
    // compared with one vector and printed on failure.
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& message : toolkit_.Messages()) {
            texts.push_back(message.text);
        }
        return texts;
    }

    TempDir dir_;
    // Declared after dir_ so the directory exists before it becomes current and is still there
    // when the old directory is restored.
    testing_support::ScopedCurrentDirectory here_{dir_.File("")};
    HeadlessToolkit toolkit_;
};

TEST_F(StartUpTest, TheCreatedEventAppliesTheSkinInTheCurrentDirectory) {
    // Constructing the program alone must copy the module's bytes into the current directory as
    // jedata.dll, load it once, and leave attached.txt behind.
    const std::string module = ReadBytes(PV_SKIN_PROBE_A);
    Program program(toolkit_, {module, ".SHE\n"});
    EXPECT_EQ(ReadBytes(dir_.File("jedata.dll")), module);
    EXPECT_EQ(program.Libraries().Count(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir_.File("attached.txt")));
}

// Each command button reaches its own handler; each case shows it by what that handler
// does first with an empty list or an empty address.
struct ClickCase {
    const char* name;
    std::string_view control;
    std::string expectedMessage; // code page 936
    friend void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }
};

class ClickWiringTest : public StartUpTest, public testing::WithParamInterface<ClickCase> {};

// No rows are added and the address is typed empty, so each handler stops at its first check and
// shows exactly one message.
TEST_P(ClickWiringTest, RunsItsHandler) {
    Program program(toolkit_, {});
    toolkit_.TypeText(kUrlEdit, "");
    // Click returns false for a control that cannot be clicked, so this also proves the button is
    // enabled with an empty list.
    ASSERT_TRUE(toolkit_.Click(GetParam().control));
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{GetParam().expectedMessage});
}

// The case name becomes the test's suffix, giving names such as
// Buttons/ClickWiringTest.RunsItsHandler/Export.
INSTANTIATE_TEST_SUITE_P(Buttons, ClickWiringTest,
                         testing::Values(ClickCase{"Export", kExportButton, T.exportNoRows},
                                         ClickCase{"StartStop", kStartStopButton, T.startNoRows},
                                         ClickCase{"Test", kTestButton, T.testBadInput}),
                         [](const auto& info) { return std::string(info.param.name); });

// The list's menu offers every protocol for lines without a scheme, and retries; the choices
// last.
TEST_F(StartUpTest, TheListMenuKeepsTheChosenProtocolForBareLinesAndRetries) {
    Program program(toolkit_, {});
    using Choices = std::vector<std::pair<std::string, bool>>;
    const std::string find = "Find out (HTTP, SOCKS5, SOCKS4, HTTPS in turn)";
    // Each pair is a label and whether it is checked; three groups start checked at HTTP, Never
    // and Add it again.
    EXPECT_EQ(toolkit_.ListMenuChoices(), (Choices{{"HTTP", true},
                                                   {"HTTPS", false},
                                                   {"SOCKS4", false},
                                                   {"SOCKS4a", false},
                                                   {"SOCKS5", false},
                                                   {"SOCKS5h", false},
                                                   {find, false},
                                                   {"Never", true},
                                                   {"Once", false},
                                                   {"Twice", false},
                                                   {"Add it again", true},
                                                   {"Skip it", false}}));
    EXPECT_TRUE(toolkit_.ChooseFromListMenu(find));
    EXPECT_TRUE(toolkit_.ChooseFromListMenu("Twice"));
    // A label the menu does not offer is refused and changes no check.
    EXPECT_FALSE(toolkit_.ChooseFromListMenu("GOPHER"));
    // Index 6 is the Find out entry, 7 is Never and 9 is Twice: choosing one entry clears the
    // previous check in its own group only.
    const Choices chosen = toolkit_.ListMenuChoices();
    EXPECT_EQ(chosen[6], (std::pair<std::string, bool>{find, true}));
    EXPECT_FALSE(chosen.front().second);
    EXPECT_EQ(chosen[9], (std::pair<std::string, bool>{"Twice", true}));
    EXPECT_FALSE(chosen[7].second);
}

TEST_F(StartUpTest, TheListMenuOffersTheExportOfWhatEachProxyReveals) {
    Program program(toolkit_, {});
    ASSERT_TRUE(toolkit_.ChooseFromListMenu("Export with exit address, anonymity and country..."));
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{T.exportNoRows});
}

TEST_F(StartUpTest, ImportRunsTheOpenDialogAndPauseIsDisabledAtFirst) {
    Program program(toolkit_, {});
    WriteBytes(dir_.File("list.txt"), "10.0.0.1:80\r\n10.0.0.2:8080\r\n");
    std::vector<FileDialogKind> kinds;
    toolkit_.SetFileDialogResponder([&](const HeadlessToolkit::FileDialogRequest& request) {
        kinds.push_back(request.kind);
        return std::optional<std::string>(dir_.File("list.txt"));
    });
    // Pause is disabled until a run starts, so the click is refused.
    EXPECT_FALSE(toolkit_.Click(kPauseResumeButton));
    ASSERT_TRUE(toolkit_.Click(kImportButton));
    EXPECT_EQ(kinds, std::vector<FileDialogKind>{FileDialogKind::kOpen});
    // Two CRLF-ended lines give two rows, and the dialog was asked exactly once, as an open
    // dialog.
    EXPECT_EQ(toolkit_.ProxyList().RowCount(), 2);
}

TEST_F(StartUpTest, ClosingTheWindowDuringARunEndsTheLoopAndTheSharedObjectsWithoutAReport) {
    // Proxies that accept and never answer keep the run going until the window closes.
    LoopbackHttpServer silent([](const auto&) { return Reply::Stall(); });
    Program program(toolkit_, {});
    for (int i = 0; i < 20; ++i) {
        toolkit_.ProxyList().AppendProxyRow("127.0.0.1", std::to_string(silent.Port()));
    }
    // Run blocks in the message loop, so it goes on its own thread while this thread clicks and
    // closes the window.
    std::future<int> loop = std::async(std::launch::async, [&] { return program.Run(); });
    ASSERT_TRUE(toolkit_.Click(kStartStopButton));
    // All 20 connections open means every row's check is in flight and stalled.
    ASSERT_TRUE(WaitUntil([&] { return silent.OpenConnections() == 20; }));

    const auto closed = std::chrono::steady_clock::now();
    toolkit_.CloseWindow();
    // The loop must return 0 well before the stalled checks could end, within 5 seconds of the
    // close.
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
    EXPECT_EQ(program.Application(), nullptr);
    EXPECT_TRUE(toolkit_.Messages().empty()) << MessageTexts().front();
    // A check cut off by the close leaves its row's delay as "**", the value an unchecked row
    // shows.
    EXPECT_EQ(toolkit_.ProxyList().ReadRow(0)->delay, "**");
}

} // namespace
} // namespace pv::shell
