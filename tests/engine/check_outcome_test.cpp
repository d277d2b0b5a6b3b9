/*
 * Tests how what a check observed becomes a row's outcome, its failure reason and its look in the
 * list. The first suite runs one check through the headless window on both engines with a clock
 * that reports a chosen delay, and reads the row. The other suites call ClassifyCheck,
 * FailureOfCheck and the status and image lookups directly over tables of edge cases. A found
 * feature at 10000 ms or more counts as slow valid. A missing page counts as a time-out up to and
 * including the connect time-out, and as invalid after it.
 */
#include "engine/check_outcome.h"
#include "engine_fixture.h"

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace pv::engine {
namespace {

// The edges of the classification, without waiting for them: the check's two clock
// readings are `delay` apart.
struct OutcomeCase {
    const char* name;
    std::string page; // what the proxy answers with; empty: an empty body
    // The gap, in milliseconds, between the check's two clock readings.
    std::int64_t delay;
    // Typed into the window as the connect time-out.
    std::string connectTimeout;
    std::string status; // UTF-8
    std::string delayText;
    int image;
    friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class CheckOutcomeTest : public EngineTest,
                         public testing::WithParamInterface<std::tuple<OutcomeCase, CheckEngine>> {
protected:
    // Even readings give 1000 and odd ones give 1000 + delay, so a check that reads start then end
    // sees exactly `delay`. This holds only with a single check and one thread. The counter is
    // atomic because engine threads call the clock.
    CheckOutcomeTest()
        : EngineTest([this] {
            return readings_.fetch_add(1) % 2 == 0 ? std::int64_t{1000}
                                                   : 1000 + std::get<0>(GetParam()).delay;
        }) {
        // Set after EngineTest is built; StartFromWindow reads it to choose the engine.
        engine_ = std::get<1>(GetParam());
    }
    std::atomic<int> readings_{0};
};

TEST_P(CheckOutcomeTest, ClassifiesByFeatureAndDelay) {
    const OutcomeCase& c = std::get<0>(GetParam());
    // The server answers every request itself, as a proxy that fetched the target would.
    LoopbackHttpServer proxy([&](const RecordedRequest&) { return Reply::Page(c.page); });
    AddProxy(proxy);
    Type(toolkit::kUrlEdit, "http://example.test/");
    Type(toolkit::kConnectTimeoutEdit, c.connectTimeout);
    Type(toolkit::kThreadsEdit, "1");
    RunFromWindow();
    const proxylist::ProxyRow row = Row(0);
    // Rows hold CP936 text, so the UTF-8 expectation is converted first.
    EXPECT_EQ(row.status, text::Utf8ToCp936(c.status));
    EXPECT_EQ(row.delay, c.delayText);
    EXPECT_EQ(row.stateImage, c.image);
    EXPECT_EQ(app_->State().doneCount.load(), 1);
}

// The empty-answer cases show the time-out status up to and including 5000 ms, and the failure
// status at 5001 ms. Both use the invalid image.
const OutcomeCase kOutcomeEdges[] = {
    OutcomeCase{"ValidJustBelowSlow", kFeaturePageUtf8, 9999, "5000", "验证成功", "9999",
                proxylist::kValid},
    OutcomeCase{"SlowValidAtTenSeconds", kFeaturePageUtf8, 10000, "5000", "验证成功", "10000",
                proxylist::kSlowValid},
    OutcomeCase{"NoFeature", "<html>other</html>", 300, "5000", "验证失败", "*/*",
                proxylist::kInvalid},
    OutcomeCase{"CaseMatters", "<html>BAIDU</html>", 300, "5000", "验证失败", "*/*",
                proxylist::kInvalid},
    OutcomeCase{"EmptyAnswerEarly", "", 300, "5000", "连接超时", "*/*", proxylist::kInvalid},
    OutcomeCase{"EmptyAnswerAtTheConnectTimeOut", "", 5000, "5000", "连接超时", "*/*",
                proxylist::kInvalid},
    OutcomeCase{"EmptyAnswerJustAfterIt", "", 5001, "5000", "验证失败", "*/*",
                proxylist::kInvalid}};

// Every case runs on both engines and is named "Case_Engine".
INSTANTIATE_TEST_SUITE_P(Edges, CheckOutcomeTest,
                         testing::Combine(testing::ValuesIn(kOutcomeEdges),
                                          testing::ValuesIn(kBothEngines)),
                         [](const auto& info) { return CaseOnEngineName(info); });

// The classification alone, over the edges of its inputs.
struct ClassifyCase {
    const char* name;
    CheckObservation observed;
    proxylist::RowOutcome outcome;
    friend void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }
};

class ClassifyCheckTest : public testing::TestWithParam<ClassifyCase> {};

// Fields not set here keep their defaults: no transfer failure, and no status.
CheckObservation Seen(bool page, bool feature, std::int64_t delayMs, std::int32_t connectMs) {
    CheckObservation observed;
    observed.pageReceived = page;
    observed.featureFound = feature;
    observed.delayMs = delayMs;
    observed.connectTimeoutMs = connectMs;
    return observed;
}

TEST_P(ClassifyCheckTest, GivesTheOutcomeOfWhatACheckObserved) {
    EXPECT_EQ(ClassifyCheck(GetParam().observed), GetParam().outcome);
}

using proxylist::RowOutcome;
// Edges: 9999 ms is valid and 10000 ms slow valid. A missing page exactly at the connect time-out
// is a time-out, and one millisecond later it is invalid. A found feature without a page is still
// a time-out.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifyCheckTest,
    testing::Values(
        ClassifyCase{"FoundQuickly", Seen(true, true, 0, 5000), RowOutcome::kValid},
        ClassifyCase{"FoundJustBelowSlow", Seen(true, true, 9999, 5000), RowOutcome::kValid},
        ClassifyCase{"FoundAtTenSeconds", Seen(true, true, 10000, 5000), RowOutcome::kSlowValid},
        ClassifyCase{"FoundLate", Seen(true, true, 60000, 5000), RowOutcome::kSlowValid},
        ClassifyCase{"PageWithoutTheFeature", Seen(true, false, 300, 5000), RowOutcome::kInvalid},
        ClassifyCase{"SlowPageWithoutTheFeature", Seen(true, false, 20000, 5000),
                     RowOutcome::kInvalid},
        ClassifyCase{"NoPageEarly", Seen(false, false, 300, 5000), RowOutcome::kTimeout},
        ClassifyCase{"NoPageAtTheConnectTimeOut", Seen(false, false, 5000, 5000),
                     RowOutcome::kTimeout},
        ClassifyCase{"NoPageJustAfterIt", Seen(false, false, 5001, 5000), RowOutcome::kInvalid},
        ClassifyCase{"NoPageWithAZeroConnectTimeOut", Seen(false, false, 0, 0),
                     RowOutcome::kTimeout},
        ClassifyCase{"NoPageIsNeverValid", Seen(false, true, 300, 5000), RowOutcome::kTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

// Why a check that found no valid proxy failed: what the request reported comes first, then
// what the answer held.
TEST(FailureOfCheckTest, NamesWhyACheckFailed) {
    using http::FailReason;
    struct Case {
        const char* name;
        http::RequestFailure transfer;
        int status;
        bool page;
        bool outOfTime;
        bool login;
        proxylist::RowFailure expected;
    };
    // No transfer failure, so the reason must come from the status and the page.
    const http::RequestFailure none;
    // The order of precedence: a transfer failure is reported as it is. Otherwise, no page out of
    // time is kNoAnswer; 407 asks for a login, or refuses the one sent; other non-200 statuses
    // give kProxyStatus with the code even without a page; a page with no status is kNotHttp; and
    // a 200 with an empty page or without the feature has its own reason.
    for (const Case& c : std::vector<Case>{
             {"Refused",
              {FailReason::kRefused, 0},
              0,
              false,
              false,
              false,
              {FailReason::kRefused, 0}},
             {"SocksLoginRefused",
              {FailReason::kLoginRefused, 0},
              0,
              false,
              false,
              true,
              {FailReason::kLoginRefused, 0}},
             {"NoPageInTime", none, 0, false, true, false, {FailReason::kNoAnswer, 0}},
             {"LoginAskedFor", none, 407, true, false, false, {FailReason::kLoginRequired, 0}},
             {"LoginTurnedDown", none, 407, true, false, true, {FailReason::kLoginRefused, 0}},
             {"ProxyError", none, 502, true, false, false, {FailReason::kProxyStatus, 502}},
             {"EmptyErrorPage", none, 403, false, false, false, {FailReason::kProxyStatus, 403}},
             {"NoStatusLine", none, 0, true, false, false, {FailReason::kNotHttp, 0}},
             {"EmptyPage", none, 200, false, false, false, {FailReason::kEmptyPage, 0}},
             {"NoFeature", none, 200, true, false, false, {FailReason::kNoFeature, 0}},
         }) {
        // Every case shares no feature and 300 ms within a 5000 ms connect time-out.
        CheckObservation observed = Seen(c.page, false, 300, 5000);
        observed.transferFailure = c.transfer;
        observed.httpStatus = c.status;
        observed.outOfTime = c.outOfTime;
        observed.proxyLogin = c.login;
        EXPECT_EQ(FailureOfCheck(observed, ClassifyCheck(observed)), c.expected) << c.name;
    }
    // A valid check has no failure, shown as an empty RowFailure.
    CheckObservation valid = Seen(true, true, 300, 5000);
    valid.httpStatus = 200;
    EXPECT_EQ(FailureOfCheck(valid, ClassifyCheck(valid)), proxylist::RowFailure{});
}

// How each outcome shows in the list, and whether exports count it as valid.
TEST(RowOutcomeTest, EachOutcomeHasItsStatusImageAndValidity) {
    struct Shown {
        RowOutcome outcome;
        std::string status;
        int image;
        bool valid;
    };
    // Slow valid shares the valid status text but has its own image. A time-out shares the invalid
    // image but has its own text. Only the two valid outcomes count as valid.
    for (const Shown& c :
         std::vector<Shown>{{RowOutcome::kUnchecked, "-", proxylist::kNotVerified, false},
                            {RowOutcome::kValid, T.statusValid, proxylist::kValid, true},
                            {RowOutcome::kSlowValid, T.statusValid, proxylist::kSlowValid, true},
                            {RowOutcome::kInvalid, T.statusInvalid, proxylist::kInvalid, false},
                            {RowOutcome::kTimeout, T.statusTimeout, proxylist::kInvalid, false}}) {
        EXPECT_EQ(StatusTextOf(c.outcome), c.status) << static_cast<int>(c.outcome);
        EXPECT_EQ(StateImageOf(c.outcome), c.image) << static_cast<int>(c.outcome);
        EXPECT_EQ(proxylist::IsValid(c.outcome), c.valid) << static_cast<int>(c.outcome);
    }
}

} // namespace
} // namespace pv::engine
