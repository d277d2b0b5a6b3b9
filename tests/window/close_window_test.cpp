// Closing the window ends the program whatever its thread is doing at that moment: waiting for
// a target test, or showing a box or a file dialog that blocks the window.
#include "support/loopback_http_server.h"
#include "toolkit/control_names.h"
#include "window/run_window_fixture.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>

namespace pv::shell::qt {
namespace {

using namespace pv::toolkit;
using Clock = std::chrono::steady_clock;

class CloseWindowTest : public RunWindowTest {
protected:
    // Closes the window as the window system asks it to (the title bar's button, a
    // WM_DELETE_WINDOW message): through its platform window, where a window that a modal box
    // blocks is not closed.
    void CloseAsTheWindowSystemDoes() { Window().windowHandle()->close(); }
    // Runs the program's loop until it ends; how long that took.
    std::chrono::milliseconds RunToTheEnd() {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(program_->Run(), 0);
        EXPECT_EQ(program_->Application(), nullptr);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    LoopbackHttpServer silentPage_{[](const auto&) { return Reply::Stall(); }};
};

// The test waits for a page that never answers; the close abandons it at once, and no answer
// box appears after the window has gone.
TEST_F(CloseWindowTest, ClosingDuringATargetTestEndsTheProgramAtOnce) {
    Type(kUrlEdit, silentPage_.Url());
    QTimer::singleShot(0, &Window(),
                       [this] { QTest::mouseClick(Button(kTestButton), Qt::LeftButton); });
    QTimer::singleShot(10, &Window(), [this] {
        WaitFor([this] { return silentPage_.OpenConnections() == 1; }, 5000);
        CloseAsTheWindowSystemDoes();
    });
    EXPECT_LT(RunToTheEnd(), std::chrono::seconds(3));
    EXPECT_TRUE(Messages().empty()) << testing::PrintToString(MessageTexts());
    EXPECT_TRUE(WaitFor([this] { return silentPage_.OpenConnections() == 0; }, 2000));
}

// A box of the window's own blocks the window; a close asked for meanwhile is not lost: the
// box goes with the window and the program ends.
TEST_F(CloseWindowTest, ClosingWhileABoxBlocksTheWindowEndsTheProgram) {
    Type(kUrlEdit, "");
    AnswerMessages([](const SeenMessage&) { return QMessageBox::NoButton; });
    QTimer::singleShot(0, &Window(),
                       [this] { QTest::mouseClick(Button(kTestButton), Qt::LeftButton); });
    QTimer::singleShot(10, &Window(), [this] {
        WaitFor([this] { return !Messages().empty(); }, 5000);
        CloseAsTheWindowSystemDoes();
    });
    EXPECT_LT(RunToTheEnd(), std::chrono::seconds(3));
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages().front().text, Utf8(T.testBadInput));
    EXPECT_TRUE(Messages().front().box.isNull()) << "the box outlived the window";
}

// The run's report box, shown for the run thread, leaves the window usable; closing the window
// then ends the program and the box with it.
TEST_F(CloseWindowTest, ClosingWhileTheReportIsOpenEndsTheProgram) {
    Import({Loopback(pageProxy_.Port())});
    AnswerMessages([](const SeenMessage&) { return QMessageBox::NoButton; });
    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([this] { return ReportShown(); }));
    QTimer::singleShot(0, &Window(), [this] { CloseAsTheWindowSystemDoes(); });
    EXPECT_LT(RunToTheEnd(), std::chrono::seconds(3));
    EXPECT_TRUE(Messages().back().box.isNull()) << "the report outlived the window";
}

// What is up when the close comes: a file dialog, or the question whether to replace a file.
struct UpWhenClosed {
    const char* name;
    std::string_view button; // clicked to bring it up
    bool fileTaken;          // the save dialog is answered with a file that exists
};

class CloseWhileUpTest : public CloseWindowTest,
                         public testing::WithParamInterface<UpWhenClosed> {};

QFileDialog* OpenFileDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Qt drops a close that the window system asks of a window that a Qt-modal window blocks, so
// none is ever up: the close reaches the window, the dialog goes with it and the program ends.
TEST_P(CloseWhileUpTest, EndsTheProgram) {
    const UpWhenClosed& up = GetParam();
    if (up.button == kExportButton) {
        Import({Loopback(pageProxy_.Port())});
    }
    WriteBytes(File("taken.txt"), "kept\r\n");
    // The export asks which rows first: all of them. Any other box is left up.
    AnswerMessages([this](const SeenMessage& seen) {
        return seen.text == Utf8(T.exportAskValidOnly) ? QMessageBox::No : QMessageBox::NoButton;
    });
    if (up.fileTaken) {
        AnswerFileDialog(File("taken.txt"));
    }
    QTimer::singleShot(0, &Window(),
                       [this, &up] { QTest::mouseClick(Button(up.button), Qt::LeftButton); });
    // Looks from the loop, whichever dialog's it is, and closes once it is up (or has not come
    // up in 5 s).
    bool wasUp = false;
    QTimer closer;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    QObject::connect(&closer, &QTimer::timeout, &Window(), [&] {
        wasUp = up.fileTaken ? Messages().size() == 2 : OpenFileDialog() != nullptr;
        if (wasUp || Clock::now() > deadline) {
            closer.stop();
            EXPECT_EQ(QGuiApplication::modalWindow(), nullptr) << "a Qt-modal window is up";
            CloseAsTheWindowSystemDoes();
        }
    });
    closer.start(5);
    EXPECT_LT(RunToTheEnd(), std::chrono::seconds(3));
    ASSERT_TRUE(wasUp);
    EXPECT_EQ(OpenFileDialog(), nullptr) << "the dialog outlived the window";
    EXPECT_EQ(testing_support::ReadBytes(File("taken.txt")), "kept\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Up, CloseWhileUpTest,
    testing::Values(UpWhenClosed{"TheImportsOpenDialog", kImportButton, false},
                    UpWhenClosed{"TheExportsSaveDialog", kExportButton, false},
                    UpWhenClosed{"TheQuestionWhetherToReplaceAFile", kExportButton, true}),
    [](const testing::TestParamInfo<UpWhenClosed>& info) { return info.param.name; });

} // namespace
} // namespace pv::shell::qt
