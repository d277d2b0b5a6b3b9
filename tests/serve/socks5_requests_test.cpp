// What a SOCKS5 client sends, read as it arrives: whole, wanting more, or never a message.
#include "serve/socks5_requests.h"

#include <gtest/gtest.h>

namespace pv::serve::socks5 {
namespace {

// Each int goes in as one char, so values above 127 such as 0xFF or 187 become that same byte.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (const int byte : bytes) {
        text += static_cast<char>(byte);
    }
    return text;
}

// length is how many bytes the greeting uses; the two flags say whether method 0 and method 2 are
// among those offered.
struct GreetingCase {
    const char* name;
    std::string bytes;
    Reading reading;
    std::size_t length;
    bool offersNone;
    bool offersLogin;
};

void PrintTo(const GreetingCase& test, std::ostream* out) {
    *out << test.name;
}

class GreetingTest : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(GreetingTest, IsReadAsItArrives) {
    const Greeting greeting = ReadGreeting(GetParam().bytes);
    EXPECT_EQ(greeting.reading, GetParam().reading);
    // length and the flags mean something only for a complete greeting, so incomplete and
    // malformed cases are checked on reading alone.
    if (greeting.reading == Reading::kComplete) {
        EXPECT_EQ(greeting.length, GetParam().length);
        EXPECT_EQ(greeting.offersNone, GetParam().offersNone);
        EXPECT_EQ(greeting.offersLogin, GetParam().offersLogin);
    }
}

// A greeting is version 5, a method count, then that many method bytes. "methods cut" announces 2
// methods but sends one, so it waits. A count of 0 is complete at 2 bytes, and in "and more after"
// only the first 3 bytes are used, leaving the rest for the next message.
INSTANTIATE_TEST_SUITE_P(
    Greetings, GreetingTest,
    ::testing::Values(
        GreetingCase{"nothing", "", Reading::kIncomplete, 0, false, false},
        GreetingCase{"version only", Bytes({5}), Reading::kIncomplete, 0, false, false},
        GreetingCase{"methods cut", Bytes({5, 2, 0}), Reading::kIncomplete, 0, false, false},
        GreetingCase{"no login", Bytes({5, 1, 0}), Reading::kComplete, 3, true, false},
        GreetingCase{"both", Bytes({5, 2, 0, 2}), Reading::kComplete, 4, true, true},
        GreetingCase{"no method", Bytes({5, 0}), Reading::kComplete, 2, false, false},
        GreetingCase{"and more after", Bytes({5, 1, 2, 1, 4}), Reading::kComplete, 3, false, true},
        GreetingCase{"SOCKS4", Bytes({4, 1, 0, 80}), Reading::kMalformed, 0, false, false}));

// A login is version 1, a user length, the user, a password length, then the password: 1 + 1 + 4 +
// 1 + 3 = 10 bytes, so every cut from 0 to 9 bytes waits for more, and the trailing "rest" is not
// taken.
TEST(LoginTest, IsReadAsItArrives) {
    const std::string whole = Bytes({1, 4}) + "user" + Bytes({3}) + "p:w" + "rest";
    for (std::size_t cut = 0; cut < 10; ++cut) {
        EXPECT_EQ(ReadLogin(whole.substr(0, cut)).reading, Reading::kIncomplete) << cut;
    }
    const Login login = ReadLogin(whole);
    ASSERT_EQ(login.reading, Reading::kComplete);
    EXPECT_EQ(login.length, 10U);
    EXPECT_EQ(login.user, "user");
    EXPECT_EQ(login.password, "p:w");
    // Zero-length user and password make a complete 3-byte login.
    const Login empty = ReadLogin(Bytes({1, 0, 0}));
    EXPECT_EQ(empty.reading, Reading::kComplete);
    EXPECT_EQ(empty.user, "");
    // A first byte other than 1 is refused outright rather than waited on.
    EXPECT_EQ(ReadLogin(Bytes({5, 4})).reading, Reading::kMalformed);
}

struct RequestCase {
    const char* name;
    std::string bytes;
    Reading reading;
    std::size_t length;
    int command;
    bool addressKnown;
    std::string host;
    std::uint16_t port;
};

void PrintTo(const RequestCase& test, std::ostream* out) {
    *out << test.name;
}

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

// Only a complete request has a command, address and port to compare.
TEST_P(RequestTest, IsReadAsItArrives) {
    const Request request = ReadRequest(GetParam().bytes);
    EXPECT_EQ(request.reading, GetParam().reading);
    if (request.reading == Reading::kComplete) {
        EXPECT_EQ(request.length, GetParam().length);
        EXPECT_EQ(request.command, GetParam().command);
        EXPECT_EQ(request.addressKnown, GetParam().addressKnown);
        EXPECT_EQ(request.destination.host, GetParam().host);
        EXPECT_EQ(request.destination.port, GetParam().port);
    }
}

// A request is version, command, a reserved byte and an address type, then the address and a
// big-endian port: 0x1F 0x90 is 8080 and 1, 187 is 256 + 187 = 443. The lengths are 4 + 4 + 2 = 10
// for IPv4, 4 + 16 + 2 = 22 for IPv6 and 4 + 1 + 7 + 2 = 14 for the name. An unknown type is still
// complete, after 5 bytes, with addressKnown false.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTest,
    ::testing::Values(
        RequestCase{"IPv4", Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}), Reading::kComplete, 10,
                    1, true, "127.0.0.1", 8080},
        RequestCase{"IPv4 cut", Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1F}), Reading::kIncomplete, 0, 0,
                    true, "", 0},
        RequestCase{"IPv6", Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0,
                                   0, 0, 0, 0, 0,    0,    0,    0,    1, 0, 80}),
                    Reading::kComplete, 22, 1, true, "2001:db8::1", 80},
        RequestCase{"name", Bytes({5, 1, 0, 3, 7}) + "example" + Bytes({1, 187}),
                    Reading::kComplete, 14, 1, true, "example", 443},
        RequestCase{"name cut", Bytes({5, 1, 0, 3, 7}) + "exam", Reading::kIncomplete, 0, 0, true,
                    "", 0},
        // A name may hold any bytes: whether it is one the gateway sends on is decided apart.
        RequestCase{"name with CR LF", Bytes({5, 1, 0, 3, 4}) + "a\r\nb" + Bytes({0, 80}),
                    Reading::kComplete, 11, 1, true, "a\r\nb", 80},
        RequestCase{"BIND", Bytes({5, 2, 0, 1, 10, 0, 0, 1, 0, 21}), Reading::kComplete, 10, 2,
                    true, "10.0.0.1", 21},
        RequestCase{"unknown address type", Bytes({5, 1, 0, 9, 1}), Reading::kComplete, 5, 1, false,
                    "", 0},
        RequestCase{"wrong version", Bytes({4, 1, 0, 1}), Reading::kMalformed, 0, 0, true, "", 0},
        RequestCase{"four bytes", Bytes({5, 1, 0, 1}), Reading::kIncomplete, 0, 0, true, "", 0}));

// The method reply is version 5 and the chosen method, and a failed login answers version 1 with
// status 1. A connect reply carries the given code and an all-zero IPv4 address and port, 10 bytes
// in all.
TEST(RepliesTest, AreTheBytesRfc1928AndRfc1929Give) {
    EXPECT_EQ(MethodReply(0xFF), Bytes({5, 0xFF}));
    EXPECT_EQ(LoginReply(false), Bytes({1, 1}));
    EXPECT_EQ(ConnectReply(4), Bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace pv::serve::socks5
