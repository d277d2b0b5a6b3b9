// The window under a user who clicks at random while runs go on, and who closes it mid-run.
#include "engine/application.h"
#include "proxylist/proxy_table.h"
#include "toolkit/control_names.h"
#include "window/run_window_fixture.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace pv::shell::qt {
namespace {

using namespace pv::toolkit; // the controls' names and the toolkit's types

using testing_support::RefusingLoopbackPort;

constexpr int kRows = 2000;

class StressWindowTest : public RunWindowTest {
protected:
    // Mostly quick proxies of every outcome; a few silent ones keep each run going for its
    // time-out.
    void ImportMixedList() {
        const int dead = deadPort_.Port();
        std::vector<std::string> proxies;
        for (int i = 0; i < kRows; ++i) {
            switch (i % 50 == 49 ? 3 : i % 3) {
            case 0:
                proxies.push_back(Loopback(pageProxy_.Port()));
                ++expectedValid_;
                break;
            case 1:
                proxies.push_back(Loopback(wrongPageProxy_.Port()));
                break;
            case 2:
                proxies.push_back(Loopback(dead));
                break;
            default:
                proxies.push_back(Loopback(silentUntilToldProxy_.Port()));
                break;
            }
        }
        Import(proxies);
        ASSERT_EQ(Rows(), kRows);
        Type(kConnectTimeoutEdit, "500");
        Type(kVerifyTimeoutEdit, "500");
    }
    int expectedValid_ = 0;
    // Held for the whole test: a port only found free could be taken by a server of a test
    // running beside this one, and its rows would wait for their time-outs instead of failing.
    RefusingLoopbackPort deadPort_;
    // Silent, keeping a run going for its time-out, until the test lets it answer.
    std::atomic<bool> silent_{true};
    LoopbackHttpServer silentUntilToldProxy_{[this](const auto&) {
        return silent_ ? Reply::Stall() : Reply::Page("<html>nothing</html>");
    }};

    const engine::RunState& State() { return program_->Application()->State(); }

    std::string KindOfProxyAt(const std::string& port) const {
        const int number = std::stoi(port);
        return number == pageProxy_.Port()              ? "page"
               : number == wrongPageProxy_.Port()       ? "wrong page"
               : number == deadPort_.Port()             ? "refusing"
               : number == silentUntilToldProxy_.Port() ? "silent until told"
                                                        : port;
    }
    // Where a run that does not end stands, for the failure message.
    std::string RunPicture() {
        std::string picture =
            "start button \"" + Caption(kStartStopButton) + "\"" +
            (Button(kStartStopButton)->isEnabled() ? "" : " (disabled)") + ", pause button \"" +
            Caption(kPauseResumeButton) + "\"" + ", pool state " +
            std::to_string(program_->Application()->CheckWorkers().State()) + ", " +
            std::to_string(program_->Application()->CheckWorkers().BusyCount()) + " busy, " +
            std::to_string(State().doneCount.load()) + " of " + std::to_string(kRows) +
            " done; unchecked rows:";
        int listed = 0;
        for (int row = 0; row < kRows && listed < 10; ++row) {
            const auto cells = toolkit_.ProxyList().ReadRow(row);
            if (cells && cells->delay == "**") {
                picture += " " + std::to_string(row) + " (" + KindOfProxyAt(cells->port) + ")";
                ++listed;
            }
        }
        return picture;
    }

    // Counters never run ahead of the list, whatever the moment.
    void ExpectCountersWithinTheList() {
        const int done = State().doneCount.load();
        const int valid = State().validCount.load();
        const int invalid = State().invalidCount.load();
        EXPECT_GE(done, 0);
        EXPECT_LE(done, kRows);
        EXPECT_GE(valid, 0);
        EXPECT_GE(invalid, 0);
        EXPECT_LE(valid + invalid, kRows);
    }
    // Every row is untouched, or holds one whole outcome.
    void ExpectWholeRows(bool allChecked) {
        for (int row = 0; row < kRows; ++row) {
            const auto cells = toolkit_.ProxyList().ReadRow(row);
            ASSERT_TRUE(cells.has_value());
            const bool untouched = cells->delay == "**" && cells->status == "-" &&
                                   cells->stateImage == proxylist::kNotVerified;
            const bool failed =
                cells->delay == "*/*" &&
                (cells->status == T.statusInvalid || cells->status == T.statusTimeout) &&
                cells->stateImage == proxylist::kInvalid;
            const bool found =
                cells->status == T.statusValid && (cells->stateImage == proxylist::kValid ||
                                                   cells->stateImage == proxylist::kSlowValid);
            EXPECT_TRUE(found || failed || (untouched && !allChecked))
                << "row " << row << ": " << cells->delay << " " << cells->status;
        }
    }
};

TEST_F(StressWindowTest, RandomClicksDuringRunsLeaveCountersAndRowsRight) {
    // The waits end before CTest's limit of 120 s for a test would, so that a run that never
    // ends is described instead of killed without a word.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(110);
    const auto msLeft = [&] {
        return static_cast<int>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          giveUp - std::chrono::steady_clock::now())
                                          .count()));
    };
    ImportMixedList();
    std::mt19937 random(7);
    for (int click = 0; click < 200; ++click) {
        const bool startStop = random() % 3 != 0;
        QPushButton* button = Button(startStop ? kStartStopButton : kPauseResumeButton);
        if (button->isEnabled()) {
            Click(startStop ? kStartStopButton : kPauseResumeButton);
        }
        QTest::qWait(static_cast<int>(random() % 40));
        ExpectCountersWithinTheList();
        if (Idle()) {
            const int done = State().doneCount.load();
            EXPECT_LE(State().validCount.load() + State().invalidCount.load(), done);
        }
    }

    // Whatever the clicks left behind, a run from start to end checks every row once. Every
    // proxy answers now, and the time-outs leave room for slow machines and sanitizers, so
    // no answering proxy times out and the run lasts as long as its checks. Under
    // ThreadSanitizer beside other tests, 2,000 checks on 500 threads take well over the
    // usual 20 s; the waits end as soon as the run does.
    silent_ = false;
    if (!Idle()) {
        if (Caption(kStartStopButton) == Utf8(T.captionStop)) {
            Click(kStartStopButton);
        }
        ASSERT_TRUE(WaitFor([&] { return Idle(); }, msLeft())) << RunPicture();
    }
    Type(kConnectTimeoutEdit, "60000");
    Type(kVerifyTimeoutEdit, "60000");
    const std::size_t messagesBefore = Messages().size();
    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([&] { return Messages().size() > messagesBefore && Idle(); }, msLeft()))
        << RunPicture();
    EXPECT_EQ(State().doneCount.load(), kRows);
    EXPECT_EQ(State().validCount.load() + State().invalidCount.load(), kRows);
    EXPECT_EQ(State().validCount.load(), expectedValid_);
    EXPECT_EQ(Messages().back().text,
              Utf8(T.reportValid) + std::to_string(State().validCount.load()) +
                  Utf8(T.reportInvalid) + std::to_string(State().invalidCount.load()));
    ExpectWholeRows(true);
}

class CloseDuringRunTest : public StressWindowTest, public testing::WithParamInterface<int> {};

TEST_P(CloseDuringRunTest, EndsTheProgramCleanlyWithoutAReport) {
    ImportMixedList();
    Click(kStartStopButton);
    QTest::qWait(GetParam());

    QTimer::singleShot(0, &Window(), [this] { Window().close(); });
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(program_->Run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));
    EXPECT_EQ(program_->Application(), nullptr);
    EXPECT_EQ(toolkit_.Window(), nullptr);
    EXPECT_FALSE(ReportShown()) << testing::PrintToString(MessageTexts());
    ExpectWholeRows(false);
}

INSTANTIATE_TEST_SUITE_P(AfterMilliseconds, CloseDuringRunTest,
                         testing::Values(0, 5, 30, 150, 600));

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer tracks at most 8,128 threads at once.
constexpr const char* kStartedThreads = "5000";
#else
constexpr const char* kStartedThreads = "9999";
#endif

// Closed while the run is still starting 9,999 workers, which it does while its first checks
// already run: the start ends there and the program ends with the window, without a report.
TEST_F(StressWindowTest, ClosingWhileTheRunStartsItsWorkersEndsTheStart) {
    std::vector<std::string> proxies(50, Loopback(pageProxy_.Port()));
    Import(proxies);
    Type(kThreadsEdit, kStartedThreads);
    const int started = std::stoi(kStartedThreads);
    Click(kStartStopButton);
    ASSERT_TRUE(WaitFor([&] {
        const threading::TaskPool& pool = program_->Application()->CheckWorkers();
        return pool.State() == threading::kStarting ||
               (pool.State() == threading::kRunning && pool.ThreadCount() < started);
    })) << "the run never started its pool";

    QTimer::singleShot(0, &Window(), [this] { Window().close(); });
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(program_->Run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));
    EXPECT_EQ(program_->Application(), nullptr);
    EXPECT_FALSE(ReportShown()) << testing::PrintToString(MessageTexts());
}

} // namespace
} // namespace pv::shell::qt
