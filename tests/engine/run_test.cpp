/*
 * Tests for the verification engine, driven through a headless window fixture. Loopback servers,
 * tinyproxy and squid act as proxies and targets, and each table row holds one proxy. A test types
 * into the edits, clicks the buttons and waits for the run to end. It then checks the rows, the
 * panes, the messages and the run state. Fixtures here hold proxy requests open, stall them or
 * lower the open-file limit, so that stopping, pausing, thread counts and descriptor budgets can
 * be seen mid-run.
 */
#include "engine/import_export.h"
#include "engine/list_edits.h"
#include "engine/open_file_budget.h"
#include "engine/proxy_check.h"
#include "engine/row_export.h"
#include "engine/run_controller.h"
#include "engine_fixture.h"
#include "http/transfer_descriptors.h"
#include "support/proxy_servers.h"
#include "support/temp_dir.h"
#include "text/leading_integer.h"
#include "threading/thread_priority.h"

#include <atomic>
#include <chrono>
#include <sys/resource.h>

namespace pv::engine {
namespace {

using namespace std::chrono_literals;
using pv::testing_support::RefusingLoopbackPort;
using pv::testing_support::Squid;
using pv::testing_support::Tinyproxy;

// A proxy fixture that answers every request with a page, as a working proxy would.
Reply PageWithFeature(const RecordedRequest&) {
    // The header names UTF-8, matching the bytes of kFeaturePageUtf8; tests use this responder
    // wherever a check is meant to come out valid.
    return Reply::Page(kFeaturePageUtf8, "Content-Type: text/html; charset=utf-8\r\n");
}

// A proxy fixture that holds each request until the test lets it through.
class GatedProxy {
public:
    GatedProxy()
        : server_([this](const RecordedRequest& request) {
            ++arrived_;
            open_.Wait();
            return PageWithFeature(request);
        }) {}
    ~GatedProxy() {
        // The event is set before the server stops, so no handler is left blocked on it while the
        // server shuts down.
        open_.Set();
        server_.Stop();
    }
    void Open() { open_.Set(); }
    int Arrived() const { return arrived_.load(); }
    const LoopbackHttpServer& Server() const { return server_; }

private:
    threading::ManualResetEvent open_{false};
    std::atomic<int> arrived_{0};
    // Declared last, so it is built after the event and counter its handler uses, and destroyed
    // before them.
    LoopbackHttpServer server_;
};

TEST_F(EngineTest, AMixedListGetsEveryOutcomeItsRowAndTheReport) {
    LoopbackHttpServer target([](const RecordedRequest&) {
        return Reply::Page(kFeaturePageUtf8, "Content-Type: text/html; charset=utf-8\r\n");
    });
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Started()) << "tinyproxy did not start";
    Squid squid;
    ASSERT_TRUE(squid.Started()) << "squid did not start";
    LoopbackHttpServer withoutFeature(
        [](const RecordedRequest&) { return Reply::Page("<html>nothing here</html>"); });
    LoopbackHttpServer silent([](const RecordedRequest&) { return Reply::Stall(); });

    AddProxy(tinyproxy.Address()); // 0: valid
    AddProxy(squid.Address());     // 1: valid
    AddProxy(withoutFeature);      // 2: page without the feature
    const RefusingLoopbackPort refusing;
    // The port refuses connections, so this row's check fails as soon as it connects.
    AddRow("127.0.0.1", std::to_string(refusing.Port())); // 3: nothing listens
    AddProxy(silent);                                     // 4: never answers
    // Row 5 gets a host but no port; the expectations below show it left unchecked, with an empty
    // delay and its not-verified image.
    const int emptyPort = toolkit_.ProxyList().InsertRow(proxylist::kNotVerified); // 5
    toolkit_.ProxyList().SetCellText(emptyPort, proxylist::kHostColumn, "1.2.3.4");
    UseTarget(target);
    // A 500 ms connect and 2000 ms verify time-out bound the stalled row 4, which keeps the whole
    // run under the 10 s checked below.
    Type(toolkit::kConnectTimeoutEdit, "500");
    Type(toolkit::kVerifyTimeoutEdit, "2000");
    Type(toolkit::kThreadsEdit, "10");

    const auto start = std::chrono::steady_clock::now();
    RunToEnd();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    for (const int valid : {0, 1}) {
        const proxylist::ProxyRow row = Row(valid);
        EXPECT_EQ(row.status, T.statusValid) << "row " << valid;
        EXPECT_EQ(row.stateImage, proxylist::kValid) << "row " << valid;
        EXPECT_FALSE(row.delay.empty());
        // A valid row's delay must be a non-empty run of decimal digits.
        EXPECT_EQ(row.delay.find_first_not_of("0123456789"), std::string::npos) << row.delay;
    }
    EXPECT_EQ(Row(2).delay, "*/*");
    EXPECT_EQ(Row(2).status, T.statusInvalid);
    EXPECT_EQ(Row(2).stateImage, proxylist::kInvalid);
    EXPECT_EQ(Row(3).delay, "*/*");
    EXPECT_EQ(Row(3).status, T.statusTimeout) << "a refused connection fails at once";
    EXPECT_EQ(Row(4).status, T.statusInvalid) << "no answer within the verify time-out";
    EXPECT_EQ(Row(4).stateImage, proxylist::kInvalid);
    EXPECT_EQ(Row(5).delay, "");
    EXPECT_EQ(Row(5).stateImage, proxylist::kNotVerified);

    // The counts match the rows: 6 in the list, 2 valid (rows 0 and 1) and 3 failed (rows 2 to 4),
    // with row 5 in neither count.
    ExpectPanes(6, 2, 3);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{Report(2, 3)});
    EXPECT_EQ(toolkit_.Messages().back().icon, toolkit::MessageIcon::kInformation);
    EXPECT_FALSE(toolkit_.Messages().back().onUiThread) << "the report belongs to the run thread";
    ExpectIdleButtons();
    EXPECT_EQ(app_->CheckWorkers().State(), threading::kStopped);
}

TEST_F(EngineTest, TheDecodingChoiceDecidesWhetherAUtf8FeatureIsFound) {
    LoopbackHttpServer proxy(&PageWithFeature);
    AddProxy(proxy);
    Type(toolkit::kUrlEdit, "http://example.test/");
    RunToEnd();
    EXPECT_EQ(Row(0).status, T.statusValid);

    // The second run uses the same row and page, so the only difference from the first run is the
    // decoding choice, and it alone turns the verdict from valid to invalid.
    toolkit_.SetCheckedByUser(toolkit::kUtfDecodeCheck, false);
    RunToEnd();
    EXPECT_EQ(Row(0).status, T.statusInvalid);
    EXPECT_EQ(Row(0).delay, "*/*");
    // The panes show only the second run's counts, one row with no valid and one invalid result.
    ExpectPanes(1, 0, 1);
    // Each check asked the proxy for the run's URL, with "http://" kept as typed.
    for (const RecordedRequest& request : proxy.Requests()) {
        EXPECT_EQ(request.requestLine, "GET http://example.test/ HTTP/1.1");
    }
}

TEST_F(EngineTest, ABareHostNameIsFetchedWithHttpAndTheRunStateKeepsIt) {
    LoopbackHttpServer proxy(&PageWithFeature);
    AddProxy(proxy);
    // The URL has leading spaces and trailing bytes, and no scheme; both the request and the
    // stored URL below come out without the padding.
    Type(toolkit::kUrlEdit, "  example.test/page\xE3\x80\x80");
    RunToEnd();
    EXPECT_EQ(Row(0).status, T.statusValid);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].requestLine, "GET http://example.test/page HTTP/1.1");
    EXPECT_EQ(*app_->State().Url(), "example.test/page");
}

// Lowers the process's soft open-file limit to `most` (or its hard limit, if lower) while it
// lives, and restores it after.
class LoweredOpenFileLimit {
public:
    explicit LoweredOpenFileLimit(rlim_t most) {
        // If the current limit cannot be read, nothing is changed, lowered_ stays false and the
        // destructor restores nothing.
        if (getrlimit(RLIMIT_NOFILE, &before_) != 0) {
            return;
        }
        rlimit lowered = before_;
        // The soft limit is capped at the hard limit, because setrlimit refuses a soft limit above
        // the hard one.
        lowered.rlim_cur = std::min(before_.rlim_max, most);
        lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredOpenFileLimit() {
        // The limit is restored only if this object lowered it, so a failed setrlimit never writes
        // back the saved values.
        if (lowered_) {
            setrlimit(RLIMIT_NOFILE, &before_);
        }
    }
    LoweredOpenFileLimit(const LoweredOpenFileLimit&) = delete;
    LoweredOpenFileLimit& operator=(const LoweredOpenFileLimit&) = delete;
    bool Lowered() const { return lowered_; }

private:
    rlimit before_{};
    bool lowered_ = false;
};

class StalledRunTest : public EngineTest {
protected:
    // Rows whose proxies never answer, so checks are always in flight.
    void StartStalledRun(int rows, const std::string& threads, int inFlight) {
        for (int i = 0; i < rows; ++i) {
            // Every row points at silent_, whose stalled replies keep each started check in flight
            // until the run is stopped.
            AddProxy(silent_);
        }
        Type(toolkit::kUrlEdit, "http://example.test/");
        Type(toolkit::kThreadsEdit, threads);
        StartFromWindow();
        ASSERT_TRUE(WaitUntil([&] { return RunUnderWay(); }));
        // `inFlight` must equal the number of checks the run starts at once; the wait fails if the
        // open connections never reach it.
        ASSERT_TRUE(WaitUntil([&] { return silent_.OpenConnections() == inFlight; }));
    }

    LoopbackHttpServer silent_{[](const RecordedRequest&) { return Reply::Stall(); }};
};

// A stop or a pause means the same on both engines.
class StopTest : public StalledRunTest, public testing::WithParamInterface<CheckEngine> {
protected:
    // Each instance runs with the engine given by its parameter; the suite below runs every test
    // once per engine.
    StopTest() { engine_ = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Engines, StopTest, testing::ValuesIn(kBothEngines),
                         [](const auto& info) { return EngineName(info.param); });

TEST_P(StopTest, StopDuringTheDispatchEndsWithoutReportAndLeavesRowsAlone) {
    // One worker over four rows, so one check is in flight and three rows are still waiting to be
    // dispatched when the stop comes.
    StartStalledRun(4, "1", 1);
    const auto start = std::chrono::steady_clock::now();
    ClickStartStop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s)
        << "checks notice a stop within a second";
    EXPECT_TRUE(app_->RunRunner().IsFinished());
    EXPECT_TRUE(MessageTexts().empty());
    for (int row = 0; row < 4; ++row) {
        // No row is written, not even row 0, whose check was in flight; that check still counts as
        // done below, with no invalid result.
        EXPECT_EQ(Row(row).delay, "**");
        EXPECT_EQ(Row(row).status, "-");
    }
    EXPECT_EQ(app_->State().doneCount.load(), 1);
    EXPECT_EQ(app_->State().invalidCount.load(), 0);
    ExpectIdleButtons();
}

TEST_P(StopTest, StopDuringTheDrainEndsWithoutReport) {
    // Two workers over two rows, so every row has been dispatched and the stop comes while the run
    // waits for its checks.
    StartStalledRun(2, "2", 2);
    ClickStartStop();
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(app_->State().doneCount.load(), 2);
    ExpectIdleButtons();
    EXPECT_EQ(app_->CheckWorkers().State(), threading::kStopped);
}

TEST_P(StopTest, StopWhilePausedEndsTheRun) {
    StartStalledRun(2, "2", 2);
    ClickPauseResume();
    EXPECT_EQ(toolkit_.GetCaption(toolkit::kPauseResumeButton), T.captionResume);
    ClickStartStop();
    EXPECT_TRUE(MessageTexts().empty());
    ExpectIdleButtons();
}

TEST_P(StopTest, ClosingTheWindowDuringARunEndsItWithoutReport) {
    StartStalledRun(3, "1", 1);
    // The window's destroy handler runs on the UI thread, as it would when the window closes.
    toolkit_.RunOnUiThread([&] { OnWindowDestroying(*app_); });
    app_.reset(); // waits for the run thread, then frees everything
    EXPECT_TRUE(MessageTexts().empty());
}

TEST_P(StopTest, PauseHoldsBackNewChecksUntilResume) {
    GatedProxy first;
    LoopbackHttpServer others(&PageWithFeature);
    AddProxy(first.Server());
    AddProxy(others);
    AddProxy(others);
    Type(toolkit::kUrlEdit, "http://example.test/");
    Type(toolkit::kThreadsEdit, "1");
    StartFromWindow();
    // With one thread, the gated proxy holds the first check, so the pause is clicked while that
    // check is still running.
    ASSERT_TRUE(WaitUntil([&] { return first.Arrived() == 1; }));
    ClickPauseResume();
    EXPECT_EQ(toolkit_.GetCaption(toolkit::kPauseResumeButton), T.captionResume);
    // Releasing the first check lets it finish while paused, so doneCount reaches 1 but no further
    // check may start.
    first.Open();
    ASSERT_TRUE(WaitUntil([&] { return app_->State().doneCount.load() == 1; }));
    std::this_thread::sleep_for(300ms); // time in which a check would start if it could
    EXPECT_TRUE(others.Requests().empty());
    ClickPauseResume();
    EXPECT_EQ(toolkit_.GetCaption(toolkit::kPauseResumeButton), T.captionPause);
    WaitForRunEnd();
    EXPECT_EQ(others.Requests().size(), 2u);
    // All three rows are valid once resumed: the held row and the two others.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{Report(3, 0)});
}

TEST_F(EngineTest, RowsImportedDuringARunWaitForTheNextOne) {
    GatedProxy first;
    AddProxy(first.Server());
    AddProxy(first.Server());
    Type(toolkit::kUrlEdit, "http://example.test/");
    Type(toolkit::kThreadsEdit, "1");
    ClickStartStop();
    ASSERT_TRUE(WaitUntil([&] { return first.Arrived() == 1; }));
    // The row is added while the first of the two checks is held; it stays unchecked and the
    // report covers only the first two rows.
    AddRow("10.0.0.1", "80");
    first.Open();
    WaitForRunEnd();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{Report(2, 0)});
    EXPECT_EQ(Row(2).delay, "**");
    EXPECT_EQ(Row(2).status, "-");
}

TEST_F(EngineTest, ASecondRunResetsThePanesAndOverwritesResults) {
    std::atomic<bool> withFeature{true};
    LoopbackHttpServer proxy([&](const RecordedRequest& request) {
        return withFeature ? PageWithFeature(request) : Reply::Page("plain");
    });
    AddProxy(proxy);
    AddProxy(proxy);
    Type(toolkit::kUrlEdit, "http://example.test/");
    RunToEnd();
    ExpectPanes(2, 2, 0);
    withFeature = false;
    RunToEnd();
    // The panes restart at the second run instead of adding to the first: 2 rows, now 0 valid and
    // 2 invalid.
    ExpectPanes(2, 0, 2);
    EXPECT_EQ(Row(0).status, T.statusInvalid);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{Report(2, 0), Report(0, 2)}));
}

TEST_F(EngineTest, StartRefusesAnEmptyListUrlOrFeature) {
    ClickStartStop();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{T.startNoRows});
    EXPECT_EQ(toolkit_.PaneText(1), T.paneDone + "0");

    AddRow("1.2.3.4", "80");
    // A URL of spaces counts as empty and is refused; a feature of spaces, in the test below, is
    // kept and searched as typed.
    Type(toolkit::kUrlEdit, "   ");
    ClickStartStop();
    Type(toolkit::kUrlEdit, "http://example.test/");
    Type(toolkit::kFeatureEdit, "");
    ClickStartStop();
    const auto messages = toolkit_.Messages();
    // The first message is the empty-list refusal; each later refusal adds one message, so three
    // in all.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].text, T.startBadInput);
    EXPECT_EQ(messages[2].text, T.startBadInput);
    EXPECT_EQ(messages[2].icon, toolkit::MessageIcon::kExclamation);
    ExpectIdleButtons();
    EXPECT_TRUE(app_->RunRunner().IsFinished());
}

TEST_F(EngineTest, AFeatureOfSpacesIsSearchedAsSpaces) {
    LoopbackHttpServer proxy([](const RecordedRequest&) { return Reply::Page("a  b"); });
    AddProxy(proxy);
    Type(toolkit::kUrlEdit, "http://example.test/");
    Type(toolkit::kFeatureEdit, "  ");
    RunToEnd();
    EXPECT_EQ(Row(0).status, T.statusValid);
}

TEST_F(EngineTest, TwoQuickClicksStartOneRun) {
    GatedProxy proxy;
    AddProxy(proxy.Server());
    Type(toolkit::kUrlEdit, "http://example.test/");
    // The posted start and the click below reach the UI thread in turn, and only one run may come
    // of them.
    toolkit_.PostToUiThread([&] { StartOrStopRun(*app_); });
    ClickStartStop(); // lands on a disabled button, or on "停止验证" once the run is up
    proxy.Open();
    WaitForRunEnd();
    // One arrival shows that the proxy was asked once, by a single run.
    EXPECT_EQ(proxy.Arrived(), 1);
}

TEST_F(EngineTest, TimeOutsBelowTheFloorAreRaisedForTheRunOnly) {
    LoopbackHttpServer proxy(&PageWithFeature);
    AddProxy(proxy);
    Type(toolkit::kUrlEdit, "http://example.test/");
    Type(toolkit::kConnectTimeoutEdit, "100");
    Type(toolkit::kVerifyTimeoutEdit, "abc");
    RunToEnd();
    // A connect time-out of 100 and a verify time-out of "abc" are both raised to kMinTimeoutMs in
    // the run state.
    EXPECT_EQ(app_->State().connectTimeoutMs.load(), kMinTimeoutMs);
    EXPECT_EQ(app_->State().verifyTimeoutMs.load(), kMinTimeoutMs);
    // The edit keeps what was typed; only the run uses the raised value.
    EXPECT_EQ(toolkit_.GetText(toolkit::kConnectTimeoutEdit), "100");
}

class ThreadCountTest : public StalledRunTest, public testing::WithParamInterface<const char*> {};

TEST_P(ThreadCountTest, NoUsableCountGivesOneWorker) {
    // Each text gives one worker, so only one of the three rows has its check in flight.
    StartStalledRun(3, GetParam(), 1);
    EXPECT_EQ(app_->CheckWorkers().ThreadCount(), 1);
    ClickStartStop();
}

INSTANTIATE_TEST_SUITE_P(Texts, ThreadCountTest, testing::Values("0", "-3", "abc", ""));

// The open-file limit lowered after the program raised it: a run asked for more checks than
// the limit holds makes as many as it allows, each with its connection, and the threads box
// shows how many.
TEST_F(StalledRunTest, AnOpenFileLimitTooLowForTheThreadsLowersThemAndTheBoxShowsIt) {
    // The limit is lowered after the fixture's application was created, so the run finds a limit
    // too small for 50 checks.
    const LoweredOpenFileLimit lowered(200);
    ASSERT_TRUE(lowered.Lowered());
    for (int i = 0; i < 50; ++i) {
        AddProxy(silent_);
    }
    Type(toolkit::kUrlEdit, "http://example.test/");
    Type(toolkit::kThreadsEdit, "50");
    ClickStartStop();
    ASSERT_TRUE(WaitUntil([&] { return RunUnderWay(); }));
    // Set by the start click, before the run shows it is under way.
    const int workers = text::LeadingInteger(toolkit_.GetText(toolkit::kThreadsEdit));
    // The threads box now shows the count the start click chose: at least one and fewer than the
    // 50 asked for.
    EXPECT_GT(workers, 0);
    EXPECT_LT(workers, 50);
    EXPECT_TRUE(WaitUntil([&] { return silent_.OpenConnections() == workers; }))
        << silent_.OpenConnections() << " of " << workers << " checks connected";
    EXPECT_EQ(app_->CheckWorkers().ThreadCount(), workers);
    ClickStartStop();
    // Stopped checks must not come out invalid; an invalid result would mean a check failed to get
    // a descriptor.
    EXPECT_EQ(app_->State().invalidCount.load(), 0) << "no check may fail for want of a descriptor";
}

TEST_F(EngineTest, TheViewFollowsTheFurthestFinishedRowOneAhead) {
    for (int i = 0; i < 6; ++i) {
        AddRow("10.0.0." + std::to_string(i), "80");
    }
    proxylist::ProxyTable& table = toolkit_.ProxyList();
    // This discards the changes made by the AddRow calls, so each later TakeChanges holds only one
    // result's effect.
    table.TakeChanges();
    // Rows finishing in the order 0, 1, 2, 3, then 1 again.
    const std::vector<std::pair<int, std::optional<int>>> steps{
        {0, std::nullopt}, {1, 2}, {2, std::nullopt}, {3, 4}, {1, std::nullopt}, {5, std::nullopt}};
    // As traced by the pairs: results in rows 1 and 3 scroll to the row after; results in rows 0,
    // 2, 5 and the repeat in row 1 do not scroll.
    for (const auto& [row, scrolledTo] : steps) {
        WriteResult(*app_, row, proxylist::RowOutcome::kValid, "1");
        EXPECT_EQ(table.TakeChanges().ensureVisibleRow, scrolledTo) << "result in row " << row;
    }
    EXPECT_EQ(app_->State().highestShownRow, 6) << "the last row sets the mark past the end";
}

TEST(ApplicationTest, RaisesTheOpenFileLimitToItsHardLimit) {
    // The limit is lowered first, so that the constructor's raise back up to the hard limit can be
    // observed.
    const LoweredOpenFileLimit lowered(256);
    ASSERT_TRUE(lowered.Lowered());
    shell::HeadlessToolkit toolkit;
    Application app(toolkit);
    rlimit raised{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, raised.rlim_max);
}

TEST(OpenFileBudgetTest, UsualLimitsHoldTheMostChecksAndNoLimitStopsARun) {
    constexpr int kWorker = http::kMostDescriptorsPerTransfer;
    constexpr int kOnLoopToName = http::kMostDescriptorsPerLoopTransfer;
    constexpr int kOnLoopToAddress = http::kDescriptorsPerLoopTransferToAnAddress;
    // systemd's default hard limit, and a container engine's.
    for (const int perCheck : {kWorker, kOnLoopToName, kOnLoopToAddress}) {
        // With these hard limits and 100 as the second argument, every descriptor count per check
        // allows at least 9999 checks.
        EXPECT_GE(ChecksWithinOpenFileLimit(524288, 100, perCheck), 9999) << perCheck;
        EXPECT_GE(ChecksWithinOpenFileLimit(1048576, 100, perCheck), 9999) << perCheck;
        // Limits that leave no room still give one check, never zero, so a run can always start.
        EXPECT_EQ(ChecksWithinOpenFileLimit(64, 60, perCheck), 1) << perCheck;
        EXPECT_EQ(ChecksWithinOpenFileLimit(0, 0, perCheck), 1) << perCheck;
    }
    // This machine's hard limit holds the most checks at once only on event loops, and only
    // when no name is resolved.
    EXPECT_LT(ChecksWithinOpenFileLimit(20000, 100, kWorker), 9999);
    EXPECT_LT(ChecksWithinOpenFileLimit(20000, 100, kOnLoopToName), 9999);
    EXPECT_GE(ChecksWithinOpenFileLimit(20000, 100, kOnLoopToAddress), 9999);
    // With 1000 and 100 the expected count is (1000 - 100 - 64) / 5 = 836 / 5 = 167, by integer
    // division.
    EXPECT_EQ(ChecksWithinOpenFileLimit(1000, 100, kOnLoopToName), (1000 - 100 - 64) / 5);
}

// A run's checks yield the processor to the thread that started the run, the UI thread's
// peer; the pool is the one every run uses.
TEST(ApplicationTest, ItsPoolsWorkersRunBelowTheThreadThatStartsThem) {
    shell::HeadlessToolkit toolkit;
    Application app(toolkit);
    // Workers run 10 nice levels below the calling thread, capped at kLowestNice.
    const int expected = std::min(threading::CurrentThreadNice() + 10, threading::kLowestNice);
    // The starting value of -100 lies outside the range of nice values, so it marks "not yet
    // read".
    std::atomic<int> seen{-100};
    ASSERT_TRUE(app.CheckWorkers().Create(1));
    ASSERT_TRUE(app.CheckWorkers().Post(
        [&](std::int32_t, std::int32_t) { seen = threading::CurrentThreadNice(); }));
    ASSERT_TRUE(WaitUntil([&] { return seen.load() != -100; }));
    EXPECT_EQ(seen.load(), expected);
    EXPECT_TRUE(app.CheckWorkers().Stop());
}

TEST(WaitCountTest, RoundsTheVerifyTimeOutUpToWholeSeconds) {
    // Milliseconds round up to whole seconds: 500 and 1000 both give 1, and 1001 gives 2.
    EXPECT_EQ(WaitCountFor(500), 1);
    EXPECT_EQ(WaitCountFor(1000), 1);
    EXPECT_EQ(WaitCountFor(1001), 2);
    EXPECT_EQ(WaitCountFor(15000), 15);
}

// An export serves the window between rows: a Delete pressed meanwhile is refused, as during a
// run, so that the rows the export has yet to write stay where it reads them.
TEST_F(EngineTest, RowsAreNotRemovedWhileAnExportReadsThem) {
    for (int i = 0; i < 5; ++i) {
        AddLine("10.0.0." + std::to_string(i) + ":80");
    }
    const testing_support::TempDir dir;
    const std::string out = dir.File("out.txt");
    int removedDuring = -1;
    ExportOptions options;
    options.beforeEachRow = [&] {
        // Only the first call tries the removal; later rows leave removedDuring at what that
        // attempt returned.
        if (removedDuring < 0) {
            toolkit_.RunOnUiThread([&] { removedDuring = RemoveListRows(*app_, {0, 1}); });
        }
    };
    ASSERT_TRUE(ExportRows(toolkit_.ProxyList(), out, options).ok);
    // The removal returned 0, refused, and the edit-during-export message explains why.
    EXPECT_EQ(removedDuring, 0);
    EXPECT_EQ(toolkit_.Messages().back().text, T.editDuringExport);
    // All five rows are written in order, each ending in CRLF, including rows 0 and 1 that the
    // refused Delete would have removed.
    EXPECT_EQ(testing_support::ReadBytes(out),
              "10.0.0.0:80----**-----\r\n10.0.0.1:80----**-----\r\n10.0.0.2:80----**-----\r\n"
              "10.0.0.3:80----**-----\r\n10.0.0.4:80----**-----\r\n");
    int removedAfter = 0;
    // Once the export has returned, the same removal goes through and removes both rows.
    toolkit_.RunOnUiThread([&] { removedAfter = RemoveListRows(*app_, {0, 1}); });
    EXPECT_EQ(removedAfter, 2);
}

} // namespace
} // namespace pv::engine
