// The contract of toolkit.h, held by both toolkits: the Qt one on the offscreen platform and
// the headless one that the engine's and the command line's tests stand on.
#include "proxylist/proxy_table.h"
#include "shell/headless/headless_toolkit.h"
#include "shell/qt/main_window.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/qt_text.h"
#include "shell/qt/qt_toolkit.h"
#include "support/wait_until.h"
#include "threading/events.h"
#include "toolkit/control_names.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace pv::shell {
namespace {

using namespace std::chrono_literals;
using pv::testing_support::WaitUntil;

// How long a call the contract says is served may take before the test calls it stuck.
constexpr auto kServedWithin = 10s;

// What the tests need of a toolkit beyond its contract: its window shown and closed, the
// UI thread's events served or held, and a box shown for another thread answered.
class HeadlessDriver {
public:
    static constexpr bool kBoxesCanBeModal = false;

    HeadlessDriver() {
        toolkit_.SetMessageResponder([this](const HeadlessToolkit::MessageRecord&) {
            boxOpen_.Set();
            boxAnswered_.Wait();
            return toolkit::kOkPressed;
        });
        toolkit_.ShowWindow({});
    }
    ~HeadlessDriver() { boxAnswered_.Set(); }

    toolkit::Toolkit& Toolkit() { return toolkit_; }
    // The UI thread is the toolkit's own and serves events by itself.
    bool ServeUntil(const std::function<bool()>& done) { return WaitUntil(done, kServedWithin); }
    template <typename Work>
    auto OnUiThread(Work work) {
        decltype(work()) result{};
        toolkit_.RunOnUiThread([&] { result = work(); });
        return result;
    }
    // Runs `work` on another thread while the UI thread is busy with something else; true
    // when it finished all the same.
    bool FinishesWhileTheUiThreadIsBusy(const std::function<void()>& work) {
        // Shared with the UI thread, which may still be leaving Wait() when this returns.
        const auto busy = std::make_shared<threading::ManualResetEvent>(false);
        const auto release = std::make_shared<threading::ManualResetEvent>(false);
        toolkit_.PostToUiThread([busy, release] {
            busy->Set();
            release->Wait();
        });
        busy->Wait();
        std::future<void> done = std::async(std::launch::async, work);
        const bool finished = done.wait_for(kServedWithin) == std::future_status::ready;
        release->Set();
        done.wait();
        return finished;
    }
    std::string ShownPane(int pane) { return toolkit_.PaneText(pane); }
    bool BoxOpen() { return boxOpen_.Wait(0); }
    bool ModalBoxOpen() { return false; }
    void AnswerBox() { boxAnswered_.Set(); }
    void CloseWindow() { toolkit_.CloseWindow(); }

private:
    threading::ManualResetEvent boxOpen_{false};
    threading::ManualResetEvent boxAnswered_{false};
    HeadlessToolkit toolkit_;
};

// The test's thread is Qt's UI thread: it serves events only when the test lets it.
class QtDriver {
public:
    static constexpr bool kBoxesCanBeModal = true;

    QtDriver() { toolkit_.ShowWindow({}); }
    ~QtDriver() {
        if (QMessageBox* box = OpenBox()) {
            box->done(0);
        }
        if (toolkit_.Window() != nullptr) {
            CloseWindow();
        }
        // A box for another thread deletes itself once closed, by an event that only a
        // running loop serves; served here, so that no widget outlives the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    toolkit::Toolkit& Toolkit() { return toolkit_; }
    bool ServeUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kServedWithin;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return true;
    }
    template <typename Work>
    auto OnUiThread(Work work) {
        return work();
    }
    // The UI thread is this one, busy waiting for `work` without serving events.
    bool FinishesWhileTheUiThreadIsBusy(const std::function<void()>& work) {
        std::future<void> done = std::async(std::launch::async, work);
        if (done.wait_for(kServedWithin) == std::future_status::ready) {
            return true;
        }
        // Let a caller stuck on the UI thread go before the future's destructor waits.
        ServeUntil([&] { return done.wait_for(0s) == std::future_status::ready; });
        return false;
    }
    std::string ShownPane(int pane) {
        toolkit_.RefreshNow();
        return qt::FromQString(toolkit_.Window()->Pane(pane)->text());
    }
    bool BoxOpen() { return OpenBox() != nullptr; }
    bool ModalBoxOpen() { return QApplication::activeModalWidget() != nullptr; }
    void AnswerBox() {
        if (QMessageBox* box = OpenBox()) {
            box->button(QMessageBox::Ok)->click();
        }
    }
    void CloseWindow() {
        toolkit_.Window()->close();
        toolkit_.RunMessageLoop();
    }

private:
    static QMessageBox* OpenBox() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    }

    qt::QtToolkit toolkit_;
};

template <typename Driver>
class ToolkitContractTest : public testing::Test {
protected:
    Driver driver_;
    toolkit::Toolkit& toolkit_ = driver_.Toolkit();
};

using Drivers = testing::Types<HeadlessDriver, QtDriver>;
class DriverNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, HeadlessDriver> ? "Headless" : "Qt";
    }
};
TYPED_TEST_SUITE(ToolkitContractTest, Drivers, DriverNames);

TYPED_TEST(ToolkitContractTest, CallsFromOtherThreadsAreServedInTheOrderMade) {
    // Each thread writes its own control and reads it back after every write: a call served
    // before one made earlier reads a value that is not the last one written.
    const auto writeAndReadBack = [this](std::string_view control) {
        int outOfOrder = 0;
        for (int i = 0; i < 200; ++i) {
            this->toolkit_.SetCaption(control, std::to_string(i));
            this->toolkit_.SetEnabled(control, i % 2 == 0);
            outOfOrder += this->toolkit_.GetCaption(control) != std::to_string(i) ? 1 : 0;
        }
        return outOfOrder;
    };
    std::future<int> first =
        std::async(std::launch::async, writeAndReadBack, toolkit::kStartStopButton);
    std::future<int> second =
        std::async(std::launch::async, writeAndReadBack, toolkit::kPauseResumeButton);
    ASSERT_TRUE(this->driver_.ServeUntil([&] {
        return first.wait_for(0s) == std::future_status::ready &&
               second.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(this->driver_.OnUiThread(
                  [this] { return this->toolkit_.GetCaption(toolkit::kStartStopButton); }),
              "199");
    EXPECT_EQ(this->driver_.OnUiThread(
                  [this] { return this->toolkit_.GetCaption(toolkit::kPauseResumeButton); }),
              "199");
}

TYPED_TEST(ToolkitContractTest, TheListAndThePanesTakeWritesWhileTheUiThreadIsBusy) {
    proxylist::ProxyTable& table = this->toolkit_.ProxyList();
    EXPECT_TRUE(this->driver_.FinishesWhileTheUiThreadIsBusy([&] {
        for (int i = 0; i < 1000; ++i) {
            const int row = table.AppendProxyRow("10.0.0.1", std::to_string(i));
            table.SetResult(row, "1", "ok", proxylist::kValid, proxylist::RowOutcome::kValid);
            this->toolkit_.SetPaneText(1, "done " + std::to_string(i));
        }
    }));
    EXPECT_EQ(table.RowCount(), 1000);
    // The window shows the last text once the UI thread gets to it.
    EXPECT_TRUE(this->driver_.ServeUntil([&] { return this->driver_.ShownPane(1) == "done 999"; }))
        << this->driver_.ShownPane(1);
}

TYPED_TEST(ToolkitContractTest, ABoxShownForAnotherThreadLeavesTheWindowUsable) {
    std::future<toolkit::MessageResult> answer = std::async(std::launch::async, [this] {
        return this->toolkit_.ShowMessage("from a worker", toolkit::MessageIcon::kInformation,
                                          toolkit::MessageButtons::kOk);
    });
    // Answered on every way out, so that the worker can end before its future is destroyed.
    struct AnswerOnExit {
        TypeParam& driver;
        ~AnswerOnExit() { driver.AnswerBox(); }
    } answerOnExit{this->driver_};
    ASSERT_TRUE(this->driver_.ServeUntil([&] { return this->driver_.BoxOpen(); }));

    // While it is open, other threads' calls are served and the window takes input.
    std::future<std::string> caption = std::async(std::launch::async, [this] {
        this->toolkit_.SetCaption(toolkit::kTestButton, "meanwhile");
        return this->toolkit_.GetCaption(toolkit::kTestButton);
    });
    ASSERT_TRUE(this->driver_.ServeUntil(
        [&] { return caption.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(caption.get(), "meanwhile");
    if constexpr (TypeParam::kBoxesCanBeModal) {
        EXPECT_FALSE(this->driver_.ModalBoxOpen());
    }
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the box did not wait";

    this->driver_.AnswerBox();
    ASSERT_TRUE(
        this->driver_.ServeUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), toolkit::kOkPressed);
}

TYPED_TEST(ToolkitContractTest, CallsAfterTheWindowHasClosedReturnEmptyValues) {
    ASSERT_NE(this->driver_.OnUiThread(
                  [this] { return this->toolkit_.GetCaption(toolkit::kStartStopButton); }),
              "");
    this->driver_.CloseWindow();

    struct Read {
        std::string caption;
        std::string text;
        bool checked = true;
    };
    const auto read = [this] {
        this->toolkit_.SetCaption(toolkit::kStartStopButton, "gone");
        return Read{this->toolkit_.GetCaption(toolkit::kStartStopButton),
                    this->toolkit_.GetText(toolkit::kUrlEdit),
                    this->toolkit_.GetChecked(toolkit::kUtfDecodeCheck)};
    };
    const Read onUiThread = this->driver_.OnUiThread(read);
    std::future<Read> fromAnotherThread = std::async(std::launch::async, read);
    ASSERT_TRUE(this->driver_.ServeUntil(
        [&] { return fromAnotherThread.wait_for(0s) == std::future_status::ready; }));
    for (const Read& r : {onUiThread, fromAnotherThread.get()}) {
        EXPECT_EQ(r.caption, "");
        EXPECT_EQ(r.text, "");
        EXPECT_FALSE(r.checked);
    }
}

} // namespace
} // namespace pv::shell
