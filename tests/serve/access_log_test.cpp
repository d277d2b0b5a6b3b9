// The gateway's access log: a line of JSON a request, written off the caller's thread, the file
// followed when it is moved, and lines dropped and counted when it cannot be written.
#include "serve/access_log.h"
#include "serve/gateway_record.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

using testing_support::ReadBytes;
using testing_support::WaitUntil;

class AccessLogTest : public testing::Test {
protected:
    testing_support::TempDir dir_;
    std::string path_ = dir_.File("access.log");
};

TEST_F(AccessLogTest, FollowsAFileMovedAwayToANewOneAtItsPath) {
    AccessLog log({.path = path_, .lookEvery = std::chrono::milliseconds(20)});
    std::string error;
    ASSERT_TRUE(log.Start(error)) << error;
    log.Write("one\n");
    log.Write("two\n");
    ASSERT_TRUE(WaitUntil([&] { return log.Written() == 2; }));
    std::filesystem::rename(path_, path_ + ".1");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(path_); }));
    log.Write("three\n");
    ASSERT_TRUE(WaitUntil([&] { return log.Written() == 3; }));
    EXPECT_EQ(ReadBytes(path_ + ".1"), "one\ntwo\n");
    EXPECT_EQ(ReadBytes(path_), "three\n");
    EXPECT_EQ(log.Dropped(), 0U);
}

TEST_F(AccessLogTest, ReopensAtOnceWhenAskedThoughItsInodeIsNotLookedAtForAnHour) {
    std::atomic<int> reopens = 0;
    AccessLog log({.path = path_, .lookEvery = std::chrono::hours(1), .reopenAsked = &reopens});
    std::string error;
    ASSERT_TRUE(log.Start(error)) << error;
    log.Write("before\n");
    ASSERT_TRUE(WaitUntil([&] { return log.Written() == 1; }));
    std::filesystem::rename(path_, path_ + ".1");
    ++reopens;
    log.Write("after\n");
    ASSERT_TRUE(WaitUntil([&] { return log.Written() == 2; }));
    EXPECT_EQ(ReadBytes(path_ + ".1"), "before\n");
    EXPECT_EQ(ReadBytes(path_), "after\n");
}

TEST_F(AccessLogTest, DropsAndCountsWhatAFullDiskWillNotTakeAndWritesAllBeforeItStops) {
    {
        AccessLog full({.path = "/dev/full"});
        std::string error;
        ASSERT_TRUE(full.Start(error)) << error;
        for (int i = 0; i < 3; ++i) {
            full.Write("line\n");
        }
        ASSERT_TRUE(WaitUntil([&] { return full.Dropped() == 3; }));
        EXPECT_EQ(full.Written(), 0U);
        metrics::MetricsText text;
        full.WriteMetrics(text);
        EXPECT_NE(text.Text().find("proxy_verifier_access_log_dropped_total 3\n"),
                  std::string::npos);
    }
    {
        AccessLog log({.path = path_});
        std::string error;
        ASSERT_TRUE(log.Start(error)) << error;
        for (int i = 0; i < 1000; ++i) {
            log.Write(std::to_string(i) + "\n");
        }
    }
    const std::string written = ReadBytes(path_);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1000);
    EXPECT_TRUE(written.ends_with("\n999\n"));
}

TEST_F(AccessLogTest, SaysWhyAFileCannotBeOpened) {
    AccessLog log({.path = dir_.File("no/such/folder/access.log")});
    std::string error;
    EXPECT_FALSE(log.Start(error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST(AccessLogLineTest, WritesARequestWithoutItsPathAndATunnelWithItsSocksReply) {
    GatewayRecord http{.atMs = 1'800'000'000'042,
                       .client = "[::1]:50000",
                       .kind = InboundKind::kHttp,
                       .method = "GET",
                       .host = "example.com",
                       .port = 80,
                       .upstream = "10.0.0.1:3128",
                       .status = 200,
                       .outcome = RequestOutcome::kServed,
                       .receivedBytes = 120,
                       .sentBytes = 5120,
                       .durationMs = 41,
                       .tries = 2,
                       .banned = false,
                       .addedSeconds = 0.001};
    EXPECT_EQ(AccessLogLine(http),
              R"({"time":"2027-01-15T08:00:00.042Z","client":"[::1]:50000","kind":"http",)"
              R"("method":"GET","host":"example.com","port":80,"upstream":"10.0.0.1:3128",)"
              R"("status":200,"bytes_in":120,"bytes_out":5120,"ms":41,"tries":2,"banned":false})"
              "\n");
    GatewayRecord socks;
    socks.kind = InboundKind::kSocks5;
    socks.host = "h\xff";
    socks.port = 443;
    socks.status = 5;
    socks.outcome = RequestOutcome::kFailed;
    const nlohmann::json line = nlohmann::json::parse(AccessLogLine(socks));
    EXPECT_EQ(line["socks5_reply"], 5);
    EXPECT_FALSE(line.contains("status"));
    EXPECT_FALSE(line.contains("method"));
    EXPECT_EQ(line["host"], "h\xef\xbf\xbd");
    EXPECT_EQ(line["upstream"], "");
    // A client that got no answer at all.
    EXPECT_TRUE(nlohmann::json::parse(AccessLogLine(GatewayRecord{}))["status"].is_null());
}

} // namespace
} // namespace pv::serve
