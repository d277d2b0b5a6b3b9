// The kept connections to upstreams: the newest is taken first, each upstream keeps at most its
// share (and a surplus for a moment), and closed ones are never handed out.
#include "serve/upstream_pool.h"

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>

#include <gtest/gtest.h>

namespace pv::serve {
namespace {

class UpstreamPoolTest : public testing::Test {
protected:
    std::shared_ptr<Upstream> NewUpstream() {
        return std::make_shared<Upstream>(context_.get_executor(), tls_);
    }

    // The loop goes first: the deadlines it holds keep upstreams that refer to the TLS context.
    asio::ssl::context tls_{asio::ssl::context::tls_client};
    asio::io_context context_;
};

TEST_F(UpstreamPoolTest, TheNewestOpenOneIsTakenAndEachUpstreamKeepsItsShare) {
    UpstreamPool pool(1, std::chrono::seconds(30), std::chrono::seconds(30));
    const std::size_t most = 1 + UpstreamPool::kSurplusShares;
    std::vector<std::shared_ptr<Upstream>> parked;
    for (std::size_t i = 0; i < most + 1; ++i) {
        parked.push_back(NewUpstream());
        pool.Park(7, parked.back());
    }
    EXPECT_EQ(pool.Held(), most);
    EXPECT_FALSE(parked[0]->IsOpen()); // the oldest made room
    parked[most]->Close();             // its peer went meanwhile
    for (std::size_t i = most - 1; i >= 1; --i) {
        EXPECT_EQ(pool.Take(7), parked[i]);
    }
    EXPECT_EQ(pool.Take(7), nullptr);
    EXPECT_EQ(pool.Take(8), nullptr);
    EXPECT_EQ(pool.Held(), 0U);
}

TEST_F(UpstreamPoolTest, ConnectionsPastTheShareCloseAfterTheSurplusTime) {
    UpstreamPool pool(2, std::chrono::seconds(30), std::chrono::milliseconds(1));
    std::vector<std::shared_ptr<Upstream>> parked;
    for (int i = 0; i < 5; ++i) {
        parked.push_back(NewUpstream());
        pool.Park(7, parked.back());
    }
    EXPECT_EQ(pool.Held(), 5U); // a burst is kept whole at first
    for (int turn = 0; turn < 1000 && parked[2]->IsOpen(); ++turn) {
        context_.run_one_for(std::chrono::milliseconds(10));
    }
    for (int turn = 0; turn < 1000 && (parked[3]->IsOpen() || parked[4]->IsOpen()); ++turn) {
        context_.run_one_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(parked[2]->IsOpen());
    EXPECT_FALSE(parked[4]->IsOpen());
    EXPECT_EQ(pool.Take(7), parked[1]); // the share stays for its idle time
    EXPECT_EQ(pool.Take(7), parked[0]);
    EXPECT_EQ(pool.Take(7), nullptr);
}

TEST_F(UpstreamPoolTest, ForgettingAnUpstreamClosesItsConnectionsAndNoOthers) {
    UpstreamPool pool;
    const std::shared_ptr<Upstream> first = NewUpstream();
    const std::shared_ptr<Upstream> other = NewUpstream();
    pool.Park(1, first);
    pool.Park(2, other);
    pool.Forget(1);
    EXPECT_FALSE(first->IsOpen());
    EXPECT_TRUE(other->IsOpen());
    EXPECT_EQ(pool.Take(1), nullptr);
    EXPECT_EQ(pool.Take(2), other);
    pool.Park(2, other);
    pool.CloseAll();
    EXPECT_FALSE(other->IsOpen());
    EXPECT_EQ(pool.Held(), 0U);
}

} // namespace
} // namespace pv::serve
