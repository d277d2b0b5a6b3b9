// The kept connections to upstreams: the newest is taken first, each upstream keeps at most its
// share, and closed ones are never handed out.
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
    UpstreamPool pool(3, std::chrono::seconds(30));
    std::vector<std::shared_ptr<Upstream>> parked;
    for (int i = 0; i < 4; ++i) {
        parked.push_back(NewUpstream());
        pool.Park(7, parked.back());
    }
    EXPECT_EQ(pool.Held(), 3U);
    EXPECT_FALSE(parked[0]->IsOpen()); // the oldest made room
    parked[3]->Close();                // its peer went meanwhile
    EXPECT_EQ(pool.Take(7), parked[2]);
    EXPECT_EQ(pool.Take(7), parked[1]);
    EXPECT_EQ(pool.Take(7), nullptr);
    EXPECT_EQ(pool.Take(8), nullptr);
    EXPECT_EQ(pool.Held(), 0U);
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
