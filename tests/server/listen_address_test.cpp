#include "server/listen_address.h"

#include <gtest/gtest.h>

namespace pv::server {
namespace {

struct ListenCase {
    const char* text;
    std::optional<std::string> host;
    std::uint16_t port = 0;
};

// Names the case in test names and messages by its text.
void PrintTo(const ListenCase& test, std::ostream* out) {
    *out << '"' << test.text << '"';
}

class ListenAddressTest : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenAddressTest, ReadsAddressAndPort) {
    const std::optional<ListenAddress> listen = ParseListenAddress(GetParam().text);
    ASSERT_EQ(listen.has_value(), GetParam().host.has_value());
    if (listen) {
        EXPECT_EQ(listen->host, *GetParam().host);
        EXPECT_EQ(listen->port, GetParam().port);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ListenAddressTest,
    ::testing::Values(ListenCase{"8080", "", 8080}, ListenCase{"127.0.0.1:80", "127.0.0.1", 80},
                      ListenCase{"[::1]:8080", "::1", 8080}, ListenCase{":0", "", 0},
                      ListenCase{"65536", std::nullopt}, ListenCase{"::1:80", std::nullopt},
                      ListenCase{"host:80", std::nullopt}, ListenCase{"1.2.3.4:", std::nullopt},
                      ListenCase{"[1.2.3.4]:80", std::nullopt}, ListenCase{"", std::nullopt}));

struct LoopbackCase {
    const char* host;
    bool loopback;
};

// Names the case in test names and messages by its text.
void PrintTo(const LoopbackCase& test, std::ostream* out) {
    *out << '"' << test.host << '"';
}

class LoopbackTest : public ::testing::TestWithParam<LoopbackCase> {};

// Only these listen where no other machine can reach: anything else asks for a login.
TEST_P(LoopbackTest, TellsAddressesOnlyThisMachineReaches) {
    EXPECT_EQ(IsLoopback({GetParam().host, 80}), GetParam().loopback) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LoopbackTest,
    ::testing::Values(LoopbackCase{"127.0.0.1", true}, LoopbackCase{"127.9.8.7", true},
                      LoopbackCase{"::1", true}, LoopbackCase{"", false},
                      LoopbackCase{"0.0.0.0", false}, LoopbackCase{"::", false},
                      LoopbackCase{"::ffff:127.0.0.1", false}, LoopbackCase{"192.168.1.2", false}));

} // namespace
} // namespace pv::server
