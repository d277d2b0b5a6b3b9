#pragma once

#include "serve/gateway_requests.h"

#include <cstddef>
#include <string>
#include <string_view>

// What a SOCKS5 client sends the gateway (RFC 1928, RFC 1929 for the login), read from the
// bytes received so far: each reading says whether the message is complete, needs more bytes,
// or can never be one.
namespace pv::serve::socks5 {

enum class Reading {
    kIncomplete, // more bytes may complete it
    kComplete,
    kMalformed, // no bytes that follow can make it one
};

// The greeting: version 5, the number of methods, the methods.
struct Greeting {
    Reading reading = Reading::kIncomplete;
    std::size_t length = 0; // bytes it took, when complete
    bool offersNone = false;
    bool offersLogin = false;
};
Greeting ReadGreeting(std::string_view bytes);

// The username/password login: version 1, the user's length and name, the password's.
struct Login {
    Reading reading = Reading::kIncomplete;
    std::size_t length = 0;
    std::string user;
    std::string password;
};
Login ReadLogin(std::string_view bytes);

// The request: version 5, the command, a reserved byte, the address, the port.
struct Request {
    Reading reading = Reading::kIncomplete;
    std::size_t length = 0;
    int command = 0;                  // 1: CONNECT, the only one the gateway runs
    bool addressKnown = true;         // false: an address type SOCKS5 has not (reply 8)
    gateway::Destination destination; // a name as sent, an address written out
};
Request ReadRequest(std::string_view bytes);

// Replies: the method chosen (0xFF: none), the login's outcome, and a CONNECT's (code 0 for
// success, with an empty IPv4 address bound).
std::string MethodReply(int method);
std::string LoginReply(bool accepted);
std::string ConnectReply(int code);

} // namespace pv::serve::socks5
