/*
 * Drives the main window end to end through the RunWindowTest fixture: proxy lines are imported
 * through an answered file dialog, buttons are clicked by control name, and the tests wait for
 * rows, panes, captions and message boxes to reach their expected state. Loopback servers, a
 * refusing port and the Tinyproxy and Microsocks helpers stand in for proxies of each outcome.
 * Message boxes and file dialogs are answered by callbacks that must be set before the click that
 * opens them. Tests of closing post the close from a zero-delay timer, call program_->Run(), and
 * then check how long it took, its exit code and what it left behind.
 */
#include "judge/judge_server.h"
#include "proxylist/proxy_table.h"
#include "shell/qt/proxy_table_model.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/proxy_servers.h"
#include "toolkit/control_names.h"
#include "window/run_window_fixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <thread>

namespace pv::shell::qt {
namespace {

using namespace pv::toolkit; // the controls' names and the toolkit's types

using testing_support::ReadBytes;
using testing_support::Tinyproxy;

TEST_F(RunWindowTest, ARunFillsRowsImagesPanesAndCaptionsAndEndsWithANonModalReport) {
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Started());
    const testing_support::RefusingLoopbackPort refusing;
    // Expected outcomes in import order: Tinyproxy forwards to target_ (valid), pageProxy_ answers
    // with the page itself (valid), wrongPageProxy_ lacks the feature (invalid), and the refused
    // port fails (invalid).
    Import({tinyproxy.Address(), Loopback(pageProxy_.Port()), Loopback(wrongPageProxy_.Port()),
            Loopback(refusing.Port())});
    ASSERT_EQ(Rows(), 4);
    // The report stays open until the window has shown it leaves the window usable.
    AnswerMessages([](const SeenMessage&) { return QMessageBox::NoButton; });

    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([&] { return ReportShown(); })) << testing::PrintToString(MessageTexts());

    EXPECT_EQ(Image(0), proxylist::kValid);
    EXPECT_EQ(Image(1), proxylist::kValid);
    EXPECT_EQ(Image(2), proxylist::kInvalid);
    EXPECT_EQ(Image(3), proxylist::kInvalid);
    EXPECT_EQ(Cell(0, 4), Utf8(T.statusValid));
    EXPECT_EQ(Cell(2, 3), "*/*");
    EXPECT_EQ(Cell(2, 4), Utf8(T.statusInvalid));
    // std::stoi throws if the delay cell of the valid row 1 is not numeric, so this also checks
    // that it holds a number.
    EXPECT_GE(std::stoi(Cell(1, 3)), 0);
    // The done pane is waited for rather than read at once; once it shows 4, the valid and invalid
    // panes are read directly.
    ASSERT_TRUE(WaitFor([&] { return Pane(1) == Utf8(T.paneDone) + "4"; })) << Pane(1);
    EXPECT_EQ(Pane(2), Utf8(T.paneValid) + "2");
    EXPECT_EQ(Pane(3), Utf8(T.paneInvalid) + "2");

    // The last message is the report, which is still open because the NoButton answer above leaves
    // boxes up.
    const SeenMessage report = Messages().back();
    EXPECT_EQ(report.text, Utf8(T.reportValid) + "2" + Utf8(T.reportInvalid) + "2");
    EXPECT_EQ(report.caption, Utf8(T.messageCaption));
    EXPECT_EQ(report.icon, QMessageBox::Information);
    EXPECT_FALSE(report.modal);
    // The box pointer must be set, because the report's OK button is clicked through it further
    // down.
    ASSERT_TRUE(report.box);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The window answers while the report is open: the export asks its question.
    AnswerMessages(QuestionsWith(QMessageBox::No));
    // A nullopt answer cancels the save dialog, so the export asks its question and then writes
    // nothing.
    AnswerFileDialog(std::nullopt);
    Click(kExportButton);
    EXPECT_EQ(MessageTexts().back(), Utf8(T.exportAskValidOnly));

    // The run ends when its report is answered.
    EXPECT_FALSE(Button(kStartStopButton)->isEnabled());
    report.box->button(QMessageBox::Ok)->click();
    // The run ends after OK asynchronously, so Idle is waited for before the button states are
    // checked.
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_TRUE(Button(kStartStopButton)->isEnabled());
    EXPECT_FALSE(Button(kPauseResumeButton)->isEnabled());
}

// The list's context menu chooses what lines without a scheme are and whether a time-out is
// checked again, the column names show the choices, and a failed row's status cell tells why.
TEST_F(RunWindowTest, TheListMenuChoosesTheProtocolOfBareLinesAndTheStatusTipSaysWhy) {
    testing_support::Microsocks socks5;
    ASSERT_TRUE(socks5.Started());
    const testing_support::RefusingLoopbackPort refusing;
    // Drops its first connection without an answer, then serves the page.
    std::atomic<int> flakyRequests{0};
    testing_support::LoopbackHttpServer flaky{
        [&flakyRequests](const testing_support::RecordedRequest&) {
            // fetch_add returns the count before it was incremented, so only the very first
            // request gets the reset.
            return flakyRequests.fetch_add(1) == 0
                       ? testing_support::Reply::Reset()
                       : testing_support::Reply::Page(testing_support::kFeaturePageUtf8);
        }};
    Import({socks5.Address(), Loopback(refusing.Port()), "http://" + Loopback(flaky.Port())});
    const auto headerTip = [&] {
        return toolkit_.Model().headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString();
    };
    // The header tool tip is expected to have three "label: choice" lines: the protocol for bare
    // lines, the retry rule, and the rule for duplicate imports.
    const auto menuTip = [](const char* protocol, const char* retries) {
        return Tr("Check lines without a scheme as") + QStringLiteral(": ") + Tr(protocol) +
               QStringLiteral("\n") + Tr("Check again after a time-out") + QStringLiteral(": ") +
               Tr(retries) + QStringLiteral("\n") + Tr("Importing a proxy the list has") +
               QStringLiteral(": ") + Tr("Add it again");
    };
    // The defaults are HTTP for bare lines and no second check after a time-out.
    EXPECT_EQ(headerTip(), menuTip("HTTP", "Never"));

    QTableView* list = Window().ProxyListView();
    // Emitting the signal opens the list menu without a mouse event; the menu is then found by its
    // object name.
    emit list->customContextMenuRequested(QPoint(10, 10));
    auto* menu = list->findChild<QMenu*>(QStringLiteral("ListMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(MenuAction(menu, "Export with exit address, anonymity and country..."), nullptr);
    // The first entry's submenu lists the protocol choices, and the loop marks each checked one
    // with "*".
    QMenu* choices = menu->actions().front()->menu();
    ASSERT_NE(choices, nullptr);
    QStringList texts;
    QAction* socks5Choice = nullptr;
    for (QAction* action : choices->actions()) {
        texts << action->text() + (action->isChecked() ? QStringLiteral("*") : QString());
        if (action->text() == QStringLiteral("SOCKS5")) {
            socks5Choice = action;
        }
    }
    EXPECT_EQ(texts.join(QStringLiteral(",")),
              QStringLiteral("HTTP*,HTTPS,SOCKS4,SOCKS4a,SOCKS5,SOCKS5h,") +
                  Tr("Find out (HTTP, SOCKS5, SOCKS4, HTTPS in turn)"));
    ASSERT_NE(socks5Choice, nullptr);
    socks5Choice->trigger();
    // The second entry's submenu holds the three retry choices; its first choice is checked by
    // default, and picking the second makes the header read "Once".
    QMenu* retries = menu->actions()[1]->menu();
    ASSERT_NE(retries, nullptr);
    ASSERT_EQ(retries->actions().size(), 3);
    EXPECT_TRUE(retries->actions().front()->isChecked());
    retries->actions()[1]->trigger();
    menu->close();
    EXPECT_EQ(headerTip(), menuTip("SOCKS5", "Once"));

    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([&] { return ReportShown(); })) << testing::PrintToString(MessageTexts());
    EXPECT_EQ(Image(0), proxylist::kValid);
    EXPECT_EQ(Image(1), proxylist::kInvalid);
    const auto statusTip = [&](int row) {
        return toolkit_.Model().index(row, 4).data(Qt::ToolTipRole).toString();
    };
    EXPECT_EQ(statusTip(0), QString());
    EXPECT_EQ(statusTip(1), Tr("connection refused"));
    // The dropped connection was tried again; the refusal was not.
    EXPECT_EQ(Image(2), proxylist::kValid);
    // Two requests reached the flaky server: the reset and the one retry that "Once" allows.
    EXPECT_EQ(flakyRequests.load(), 2);
    // The chosen protocol shows in no row's cells: the lines had none.
    EXPECT_EQ(Cell(0, 1), "127.0.0.1");
}

TEST_F(RunWindowTest, CaptionsFollowStartPauseResumeAndStop) {
    // Two stalled proxies keep the run going long enough for pause and resume to be clicked.
    Import({Loopback(silentProxy_.Port()), Loopback(silentProxy_.Port())});
    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([&] { return Caption(kStartStopButton) == Utf8(T.captionStop); }));
    ASSERT_TRUE(WaitFor([&] { return Button(kPauseResumeButton)->isEnabled(); }));

    Click(kPauseResumeButton);
    EXPECT_EQ(Caption(kPauseResumeButton), Utf8(T.captionResume));
    Click(kPauseResumeButton);
    EXPECT_EQ(Caption(kPauseResumeButton), Utf8(T.captionPause));

    // Stopping must return within five seconds even though both checks are still waiting on silent
    // connections.
    const auto stopClicked = std::chrono::steady_clock::now();
    Click(kStartStopButton);
    EXPECT_LT(std::chrono::steady_clock::now() - stopClicked, std::chrono::seconds(5));
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Button(kStartStopButton)->isEnabled());
    EXPECT_FALSE(Button(kPauseResumeButton)->isEnabled());
    // After a stop the pause button is back to its pause caption, so the next run starts unpaused.
    EXPECT_EQ(Caption(kPauseResumeButton), Utf8(T.captionPause));
    // Stopped checks leave their rows as they were.
    EXPECT_EQ(Cell(0, 3), "**");
    EXPECT_EQ(Image(0), proxylist::kNotVerified);
    EXPECT_FALSE(ReportShown());
}

TEST_F(RunWindowTest, ExportAsksWhichRowsThenSavesAndReports) {
    Import({Loopback(pageProxy_.Port()), Loopback(wrongPageProxy_.Port())});
    Click(kStartStopButton);
    // Both conditions are waited for: the report can appear before the run has gone idle.
    ASSERT_TRUE(WaitFor([&] { return ReportShown() && Idle(); }));

    // No: all rows, with their results.
    AnswerMessages(QuestionsWith(QMessageBox::No));
    AnswerFileDialog(File("all.txt"));
    Click(kExportButton);
    const std::string all = ReadBytes(File("all.txt"));
    EXPECT_NE(all.find("127.0.0.1:" + std::to_string(pageProxy_.Port())), std::string::npos);
    EXPECT_NE(all.find("127.0.0.1:" + std::to_string(wrongPageProxy_.Port())), std::string::npos);
    // Each export adds two messages, the valid-only question and then the saved notice, so the
    // question is the second to last.
    ASSERT_GE(Messages().size(), 2u);
    const SeenMessage question = Messages()[Messages().size() - 2];
    EXPECT_EQ(question.text, Utf8(T.exportAskValidOnly));
    EXPECT_EQ(question.icon, QMessageBox::Warning);
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(question.modal);
    const SeenMessage saved = Messages().back();
    EXPECT_TRUE(saved.text.starts_with(Utf8(T.exportSaved) + File("all.txt"))) << saved.text;
    EXPECT_EQ(saved.icon, QMessageBox::Information);

    // Yes: the valid proxy only; the dialog offers the last file again.
    AnswerMessages(QuestionsWith(QMessageBox::Yes));
    AnswerFileDialog(File("valid.txt"));
    Click(kExportButton);
    // Three dialogs in all: the import's open dialog and the two saves; the first save starts on
    // the imported file and the second on the file last saved.
    ASSERT_EQ(Dialogs().size(), 3u);
    EXPECT_TRUE(Dialogs()[1].save);
    EXPECT_EQ(Dialogs()[1].initialFile, File("proxies.txt"));
    EXPECT_EQ(Dialogs()[2].initialFile, File("all.txt"));
    // A valid-only export writes each row as "host:port----delay" with CRLF, and the delay is
    // taken from column 3.
    EXPECT_EQ(ReadBytes(File("valid.txt")),
              "127.0.0.1:" + std::to_string(pageProxy_.Port()) + "----" + Cell(0, 3) + "\r\n");
}

// A save over a file that exists asks first, over the dialog, with No offered: No leaves the
// file as it was and the dialog up for another name; Yes replaces it.
TEST_F(RunWindowTest, ExportingOverAFileAsksBeforeReplacingIt) {
    Import({Loopback(pageProxy_.Port())});
    WriteBytes(File("taken.txt"), "kept\r\n");
    // Each field starts at the opposite of its expected value, so a question that never fills it
    // in fails the checks below.
    struct Asked {
        SeenMessage question;
        bool dialogStillUp = false;
        bool dialogTookInput = true;
        bool noByDefault = false;
    };
    // No is tried first, so taken.txt still holds "kept" when Yes replaces it.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        std::optional<Asked> asked;
        AnswerMessages([&](const SeenMessage& seen) {
            if (seen.text == Utf8(T.exportAskValidOnly)) {
                return QMessageBox::No; // all rows
            }
            // Apart from the valid-only question, the only Yes/No box is the replace question; the
            // saved notice and any other box get OK.
            if (seen.buttons != (QMessageBox::Yes | QMessageBox::No)) {
                return QMessageBox::Ok;
            }
            asked = Asked{seen};
            asked->noByDefault = seen.box->defaultButton() == seen.box->button(QMessageBox::No);
            // The visible file dialog is found among the top-level widgets, so the test can check
            // whether it was disabled while the question was up.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(widget);
                    dialog && dialog->isVisible()) {
                    asked->dialogTookInput = dialog->isEnabled();
                    if (answer == QMessageBox::No) {
                        // Looked at once the question has gone; then the user gives up.
                        QTimer::singleShot(0, dialog, [&asked, dialog] {
                            asked->dialogStillUp = dialog->isVisible();
                            dialog->reject();
                        });
                    }
                }
            }
            return answer;
        });
        AnswerFileDialog(File("taken.txt"));
        Click(kExportButton);
        ASSERT_TRUE(asked.has_value());
        EXPECT_NE(asked->question.text.find("taken.txt"), std::string::npos);
        EXPECT_TRUE(asked->noByDefault);
        EXPECT_FALSE(asked->dialogTookInput);
        if (answer == QMessageBox::No) {
            EXPECT_TRUE(asked->dialogStillUp);
            EXPECT_EQ(ReadBytes(File("taken.txt")), "kept\r\n");
        } else {
            EXPECT_TRUE(ReadBytes(File("taken.txt")).starts_with(Loopback(pageProxy_.Port())));
            EXPECT_TRUE(Messages().back().text.starts_with(Utf8(T.exportSaved)));
        }
    }
}

// name labels the instantiated test and printed failures; page is what the target serves; found is
// whether the test button should succeed.
struct VerdictCase {
    const char* name;
    std::string page;
    bool found;
    friend void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }
};

class TargetTestVerdictTest : public RunWindowTest,
                              public testing::WithParamInterface<VerdictCase> {
protected:
    // Each case gets its own server, which serves that case's page.
    LoopbackHttpServer page_{[](const auto&) { return Reply::Page(GetParam().page); }};
};

TEST_P(TargetTestVerdictTest, ShowsWhetherThePageHoldsTheFeature) {
    // This replaces the target_ URL that the fixture constructor typed.
    Type(kUrlEdit, page_.Url());
    Click(kTestButton);
    // The verdict has arrived once a message exists and the test button is enabled again.
    ASSERT_TRUE(WaitFor([&] { return !Messages().empty() && Button(kTestButton)->isEnabled(); }));
    const SeenMessage verdict = Messages().back();
    EXPECT_EQ(verdict.text, Utf8(GetParam().found ? T.testSucceeded : T.testFailed));
    EXPECT_EQ(verdict.icon, GetParam().found ? QMessageBox::Information : QMessageBox::Warning);
    // The target test fetches the page directly, exactly once.
    EXPECT_EQ(page_.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Pages, TargetTestVerdictTest,
                         testing::Values(VerdictCase{"Found", kFeaturePageUtf8, true},
                                         VerdictCase{"Missing", "<html>other</html>", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunWindowTest, ClosingTheWindowDuringARunEndsTheProgramCleanlyWithoutAReport) {
    std::vector<std::string> proxies(30, Loopback(silentProxy_.Port()));
    Import(proxies);
    Click(kStartStopButton);
    // The close is sent only once all 30 checks hold an open connection, so it lands in the middle
    // of the checks.
    ASSERT_TRUE(WaitFor([&] { return silentProxy_.OpenConnections() == 30; }));

    // Run() starts the event loop, so the close has to be queued to run inside it.
    QTimer::singleShot(0, &Window(), [this] { Window().close(); });
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(program_->Run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(5));
    EXPECT_EQ(program_->Application(), nullptr);
    EXPECT_EQ(toolkit_.Window(), nullptr);
    EXPECT_FALSE(ReportShown()) << testing::PrintToString(MessageTexts());
    // Rows can still be read through the toolkit after the window is gone; a stopped check leaves
    // its row's delay at "**".
    EXPECT_EQ(toolkit_.ProxyList().ReadRow(0)->delay, "**");
}

// The stop at closing serves messages until the checks notice it; clicks in that time start
// nothing that the shut-down would have to wait out.
TEST_F(RunWindowTest, ClicksWhileTheWindowClosesStartNothing) {
    std::vector<std::string> proxies(5, Loopback(silentProxy_.Port()));
    Import(proxies);
    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([&] { return silentProxy_.OpenConnections() == 5; }));
    const std::size_t dialogsBefore = Dialogs().size();
    // With a nullopt answer, an import that did begin would add a dialog without blocking the
    // shut-down.
    AnswerFileDialog(std::nullopt);

    bool clicked = false;
    QTimer::singleShot(0, &Window(), [this] { Window().close(); });
    // Fifty milliseconds after the close, the stop is still serving messages, and these clicks
    // reach the buttons during that time.
    QTimer::singleShot(50, &Window(), [&] {
        clicked = true;
        QTest::mouseClick(Button(kImportButton), Qt::LeftButton);
        QTest::mouseClick(Button(kTestButton), Qt::LeftButton);
    });
    EXPECT_EQ(program_->Run(), 0);
    // clicked shows that the timer fired before Run returned, so the checks below mean something.
    EXPECT_TRUE(clicked) << "the window closed before the clicks";
    EXPECT_EQ(Dialogs().size(), dialogsBefore) << "an import began";
    // Only the run's own direct request, which asks whether the page is a judge, and carries
    // a token for it.
    for (const auto& request : target_.Requests()) {
        EXPECT_NE(request.requestLine.find("pvtoken="), std::string::npos) << "a target test began";
    }
}

// Against a judge page, a row's tool tip tells where its proxy comes out and how much it
// hides, and the list menu exports that with every row.
TEST_F(RunWindowTest, RowsTellWhatTheirProxyRevealsAndTheListMenuExportsIt) {
    testing_support::Tinyproxy viaHeader("Bind 127.0.0.3\n");
    // Port 0 lets the judge listen on any free port, which it reports through Port().
    judge::JudgeServer judge(judge::JudgeServerOptions{.listen = {"127.0.0.1", 0}}, nullptr);
    std::string error;
    ASSERT_TRUE(viaHeader.Started() && judge.Server().Listen(error)) << error;
    // The serving thread is stopped and joined before the assert, so a failed wait cannot leave a
    // joinable thread to be destroyed.
    std::thread serving([&] { judge.Server().Serve(); });
    const testing_support::RefusingLoopbackPort refusing;
    const std::string dead = Loopback(refusing.Port());
    Import({viaHeader.Address(), dead});
    Type(toolkit::kUrlEdit, "http://127.0.0.1:" + std::to_string(judge.Server().Port()) + "/");
    Type(toolkit::kFeatureEdit, "PROXY_VERIFIER_JUDGE");
    Click(kStartStopButton);
    const bool reported = WaitFor([&] { return ReportShown(); });
    judge.Server().Stop();
    serving.join();
    ASSERT_TRUE(reported) << testing::PrintToString(MessageTexts());

    const auto tip = [&](int row, int column) {
        return toolkit_.Model().index(row, column).data(Qt::ToolTipRole).toString();
    };
    // The working row's address and status tips both name the exit address and the anonymity
    // level; the refused row has no address tip and only its reason in the status tip.
    EXPECT_EQ(tip(0, 1), Tr("Exit address: %1").arg(QStringLiteral("127.0.0.3")) +
                             QStringLiteral("\n") + Tr("Anonymity: anonymous"));
    EXPECT_EQ(tip(0, 4), tip(0, 1));
    EXPECT_EQ(tip(1, 1), QString());
    EXPECT_EQ(tip(1, 4), Tr("connection refused"));

    QTableView* list = Window().ProxyListView();
    emit list->customContextMenuRequested(QPoint(10, 10));
    // The export's report box serves events, in which the closed menu may go.
    QPointer<QMenu> menu = list->findChild<QMenu*>(QStringLiteral("ListMenu"));
    ASSERT_NE(menu, nullptr);
    AnswerFileDialog(File("revealed.txt"));
    MenuAction(menu, "Export with exit address, anonymity and country...")->trigger();
    // The QPointer turns null if the menu was deleted while the export's boxes served events, so
    // close is called only on a menu that still exists.
    if (menu) {
        menu->close();
    }
    const std::string written = testing_support::ReadBytes(File("revealed.txt"));
    // Each exported row reads address----delay----status----exit address----anonymity----country,
    // with "?" for unknown values; T's texts go in unconverted, unlike the message checks that
    // pass them through Utf8.
    EXPECT_TRUE(std::regex_match(
        written, std::regex(viaHeader.Address() + "----[0-9]+----" + T.statusValid +
                            "----127\\.0\\.0\\.3----anonymous----\\?\r\n" + dead +
                            "----\\*/\\*----" + T.statusTimeout + "----\\?----\\?----\\?\r\n")))
        << written;
}

} // namespace
} // namespace pv::shell::qt
