#include "engine_fixture.h"

#include <chrono>
#include <optional>

namespace pv::engine {
namespace {

using namespace std::chrono_literals;
using pv::testing_support::RefusingLoopbackPort;

class TargetTest : public EngineTest {
protected:
    // The held proxy's answers wait for `release_`, which every test sets at its end at the
    // latest: a test that fails or stops its run before releasing them still ends, instead
    // of waiting in the proxy's destructor.
    void TearDown() override { release_.Set(); }

    // Starts a run of `url` over two rows of a proxy that holds each request until
    // `release_` and then answers as `responder` says; returns once the first check has
    // reached it.
    void StartARunHeldAtItsFirstCheck(const std::string& url,
                                      LoopbackHttpServer::Responder responder) {
        heldProxy_.emplace([this, responder](const RecordedRequest& request) {
            release_.Wait();
            return responder(request);
        });
        AddProxy(*heldProxy_);
        AddProxy(*heldProxy_);
        Type(toolkit::kUrlEdit, url);
        Type(toolkit::kThreadsEdit, "1");
        ClickStartStop();
        ASSERT_TRUE(WaitUntil([&] { return heldProxy_->Requests().size() == 1; }));
    }

    threading::ManualResetEvent release_{false};
    // Declared after `release_`, so it goes first.
    std::optional<LoopbackHttpServer> heldProxy_;
    LoopbackHttpServer target_{[](const RecordedRequest&) {
        return Reply::Page(kFeaturePageUtf8, "Content-Type: text/html; charset=utf-8\r\n");
    }};
};

TEST_F(TargetTest, AReachablePageWithTheFeatureSucceeds) {
    UseTarget(target_);
    ClickTest();
    const auto messages = toolkit_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, T.testSucceeded);
    EXPECT_EQ(messages[0].icon, toolkit::MessageIcon::kInformation);
    EXPECT_TRUE(toolkit_.IsEnabled(toolkit::kTestButton));
    EXPECT_EQ(app_->TestRunner().ExitCode(), 1u);
    // Straight to the target, with no proxy in between.
    ASSERT_EQ(target_.Requests().size(), 1u);
    EXPECT_EQ(target_.Requests()[0].requestLine, "GET / HTTP/1.1");
}

TEST_F(TargetTest, VerdictsFollowTheFeatureAndTheDecodingChoice) {
    UseTarget(target_);
    Type(toolkit::kFeatureEdit, "not on the page");
    ClickTest();
    Type(toolkit::kFeatureEdit, "百度一下");
    toolkit_.SetCheckedByUser(toolkit::kUtfDecodeCheck, false);
    ClickTest();
    toolkit_.SetCheckedByUser(toolkit::kUtfDecodeCheck, true);
    ClickTest();
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{T.testFailed, T.testFailed, T.testSucceeded}));
    EXPECT_EQ(toolkit_.Messages()[0].icon, toolkit::MessageIcon::kExclamation);
}

TEST_F(TargetTest, TheUrlIsNotTrimmedButABareHostGetsHttp) {
    Type(toolkit::kUrlEdit, " " + target_.Url("/"));
    ClickTest();
    Type(toolkit::kUrlEdit, target_.Url("/").substr(7)); // "127.0.0.1:port/"
    ClickTest();
    Type(toolkit::kUrlEdit, "   ");
    ClickTest();
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{T.testFailed, T.testSucceeded, T.testFailed}));
}

TEST_F(TargetTest, AnEmptyFeatureOrUrlIsRefusedWithoutARequest) {
    UseTarget(target_);
    Type(toolkit::kFeatureEdit, "");
    ClickTest();
    Type(toolkit::kFeatureEdit, "x");
    Type(toolkit::kUrlEdit, "");
    ClickTest();
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{T.testBadInput, T.testBadInput}));
    EXPECT_TRUE(target_.Requests().empty());
    EXPECT_TRUE(toolkit_.IsEnabled(toolkit::kTestButton));
}

TEST_F(TargetTest, ATestDuringARunChangesWhatLaterChecksUse) {
    StartARunHeldAtItsFirstCheck("http://example.test/feature", [](const RecordedRequest& request) {
        // The proxy fetches what the check asked for: the feature page or a plain one.
        if (request.requestLine.find("/plain") != std::string::npos) {
            return Reply::Page("plain page");
        }
        return Reply::Page(kFeaturePageUtf8);
    });
    ASSERT_FALSE(HasFatalFailure());

    UseTarget(target_, "/plain"); // the target itself has the feature: the test succeeds
    ClickTest();
    EXPECT_EQ(*app_->State().Url(), target_.Url("/plain"));
    release_.Set();
    WaitForRunEnd();
    EXPECT_EQ(Row(0).status, T.statusValid) << "began before the test";
    EXPECT_EQ(Row(1).status, T.statusInvalid) << "began after it, with its URL";
    ExpectPanes(2, 1, 1);
}

TEST_F(TargetTest, ARefusedTestDuringARunLeavesTheChecksTheirFeature) {
    StartARunHeldAtItsFirstCheck("http://example.test/", [](const RecordedRequest&) {
        return Reply::Page("a page without it");
    });
    ASSERT_FALSE(HasFatalFailure());

    Type(toolkit::kFeatureEdit, "");
    ClickTest();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{T.testBadInput});
    EXPECT_EQ(*app_->State().Feature(), T.defaultFeature);
    release_.Set();
    WaitForRunEnd();
    // An empty feature would have been found in the second page.
    EXPECT_EQ(Row(1).status, T.statusInvalid);
    ExpectPanes(2, 0, 2);
}

// As a test that fails before it releases the proxy: the run is stopped while its check is
// held, and the test ends with the proxy's answer still held.
TEST_F(TargetTest, ARunStoppedWhileItsCheckIsHeldEndsWithoutItsResult) {
    StartARunHeldAtItsFirstCheck("http://example.test/", [](const RecordedRequest&) {
        return Reply::Page(kFeaturePageUtf8);
    });
    ASSERT_FALSE(HasFatalFailure());
    ClickStartStop();
    WaitForRunEnd();
    EXPECT_NE(Row(0).status, T.statusValid);
    EXPECT_EQ(Row(1).delay, "**");
}

// The fetch itself, as the command line calls it: what it found, the status, and why a
// request failed.
TEST_F(TargetTest, TheFetchReportsFeatureStatusAndFailure) {
    const std::string feature = text::Utf8ToCp936("百度");
    TargetTestResult found = TestTargetPage(target_.Url("/"), feature, true);
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.error, "");

    LoopbackHttpServer missing([](const RecordedRequest&) { return Reply::Page("none", {}, 404); });
    TargetTestResult notFound = TestTargetPage(missing.Url("/"), feature, true);
    EXPECT_FALSE(notFound.found);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.error, "");

    const RefusingLoopbackPort refusing;
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
    TargetTestResult failed = TestTargetPage(refused, feature, true);
    EXPECT_FALSE(failed.found);
    EXPECT_EQ(failed.status, 0);
    EXPECT_NE(failed.error, "");
}

} // namespace
} // namespace pv::engine
