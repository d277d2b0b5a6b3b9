#include "proxylist/proxy_table.h"
#include "support/loopback_http_server.h"
#include "support/proxy_servers.h"
#include "toolkit/control_names.h"
#include "window/run_window_fixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>

namespace pv::shell::qt {
namespace {

using namespace pv::toolkit; // the controls' names and the toolkit's types

using testing_support::ReadBytes;
using testing_support::Tinyproxy;

TEST_F(RunWindowTest, ARunFillsRowsImagesPanesAndCaptionsAndEndsWithANonModalReport) {
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Started());
    Import({tinyproxy.Address(), Loopback(pageProxy_.Port()), Loopback(wrongPageProxy_.Port()),
            Loopback(testing_support::FreeLoopbackPort())});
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
    EXPECT_GE(std::stoi(Cell(1, 3)), 0);
    ASSERT_TRUE(WaitFor([&] { return Pane(1) == Utf8(T.paneDone) + "4"; })) << Pane(1);
    EXPECT_EQ(Pane(2), Utf8(T.paneValid) + "2");
    EXPECT_EQ(Pane(3), Utf8(T.paneInvalid) + "2");

    const SeenMessage report = Messages().back();
    EXPECT_EQ(report.text, Utf8(T.reportValid) + "2" + Utf8(T.reportInvalid) + "2");
    EXPECT_EQ(report.caption, Utf8(T.messageCaption));
    EXPECT_EQ(report.icon, QMessageBox::Information);
    EXPECT_FALSE(report.modal);
    ASSERT_TRUE(report.box);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The window answers while the report is open: the export asks its question.
    AnswerMessages(QuestionsWith(QMessageBox::No));
    AnswerFileDialog(std::nullopt);
    Click(kExportButton);
    EXPECT_EQ(MessageTexts().back(), Utf8(T.exportAskValidOnly));

    // The run ends when its report is answered.
    EXPECT_FALSE(Button(kStartStopButton)->isEnabled());
    report.box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_TRUE(Button(kStartStopButton)->isEnabled());
    EXPECT_FALSE(Button(kPauseResumeButton)->isEnabled());
}

TEST_F(RunWindowTest, CaptionsFollowStartPauseResumeAndStop) {
    Import({Loopback(silentProxy_.Port()), Loopback(silentProxy_.Port())});
    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([&] { return Caption(kStartStopButton) == Utf8(T.captionStop); }));
    ASSERT_TRUE(WaitFor([&] { return Button(kPauseResumeButton)->isEnabled(); }));

    Click(kPauseResumeButton);
    EXPECT_EQ(Caption(kPauseResumeButton), Utf8(T.captionResume));
    Click(kPauseResumeButton);
    EXPECT_EQ(Caption(kPauseResumeButton), Utf8(T.captionPause));

    const auto stopClicked = std::chrono::steady_clock::now();
    Click(kStartStopButton);
    EXPECT_LT(std::chrono::steady_clock::now() - stopClicked, std::chrono::seconds(5));
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Button(kStartStopButton)->isEnabled());
    EXPECT_FALSE(Button(kPauseResumeButton)->isEnabled());
    EXPECT_EQ(Caption(kPauseResumeButton), Utf8(T.captionPause));
    // Stopped checks leave their rows as they were.
    EXPECT_EQ(Cell(0, 3), "**");
    EXPECT_EQ(Image(0), proxylist::kNotVerified);
    EXPECT_FALSE(ReportShown());
}

TEST_F(RunWindowTest, ExportAsksWhichRowsThenSavesAndReports) {
    Import({Loopback(pageProxy_.Port()), Loopback(wrongPageProxy_.Port())});
    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([&] { return ReportShown() && Idle(); }));

    // No: all rows, with their results.
    AnswerMessages(QuestionsWith(QMessageBox::No));
    AnswerFileDialog(File("all.txt"));
    Click(kExportButton);
    const std::string all = ReadBytes(File("all.txt"));
    EXPECT_NE(all.find("127.0.0.1:" + std::to_string(pageProxy_.Port())), std::string::npos);
    EXPECT_NE(all.find("127.0.0.1:" + std::to_string(wrongPageProxy_.Port())), std::string::npos);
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
    ASSERT_EQ(Dialogs().size(), 3u);
    EXPECT_TRUE(Dialogs()[1].save);
    EXPECT_EQ(Dialogs()[1].initialFile, File("proxies.txt"));
    EXPECT_EQ(Dialogs()[2].initialFile, File("all.txt"));
    EXPECT_EQ(ReadBytes(File("valid.txt")),
              "127.0.0.1:" + std::to_string(pageProxy_.Port()) + "----" + Cell(0, 3) + "\r\n");
}

struct VerdictCase {
    const char* name;
    std::string page;
    bool found;
    friend void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }
};

class TargetTestVerdictTest : public RunWindowTest,
                              public testing::WithParamInterface<VerdictCase> {
protected:
    LoopbackHttpServer page_{[](const auto&) { return Reply::Page(GetParam().page); }};
};

TEST_P(TargetTestVerdictTest, ShowsWhetherThePageHoldsTheFeature) {
    Type(kUrlEdit, page_.Url());
    Click(kTestButton);
    ASSERT_TRUE(WaitFor([&] { return !Messages().empty() && Button(kTestButton)->isEnabled(); }));
    const SeenMessage verdict = Messages().back();
    EXPECT_EQ(verdict.text, Utf8(GetParam().found ? T.testSucceeded : T.testFailed));
    EXPECT_EQ(verdict.icon, GetParam().found ? QMessageBox::Information : QMessageBox::Warning);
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
    ASSERT_TRUE(WaitFor([&] { return silentProxy_.OpenConnections() == 30; }));

    QTimer::singleShot(0, &Window(), [this] { Window().close(); });
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(program_->Run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(5));
    EXPECT_EQ(program_->Application(), nullptr);
    EXPECT_EQ(toolkit_.Window(), nullptr);
    EXPECT_FALSE(ReportShown()) << testing::PrintToString(MessageTexts());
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
    AnswerFileDialog(std::nullopt);

    bool clicked = false;
    QTimer::singleShot(0, &Window(), [this] { Window().close(); });
    QTimer::singleShot(50, &Window(), [&] {
        clicked = true;
        QTest::mouseClick(Button(kImportButton), Qt::LeftButton);
        QTest::mouseClick(Button(kTestButton), Qt::LeftButton);
    });
    EXPECT_EQ(program_->Run(), 0);
    EXPECT_TRUE(clicked) << "the window closed before the clicks";
    EXPECT_EQ(Dialogs().size(), dialogsBefore) << "an import began";
    EXPECT_TRUE(target_.Requests().empty()) << "a target test began";
}

} // namespace
} // namespace pv::shell::qt
