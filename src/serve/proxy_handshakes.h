#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The bytes of the handshakes that open a tunnel through a proxy, and the reading of their
// answers: HTTP CONNECT, SOCKS4 and 4a, SOCKS5 with or without a login.
namespace pv::serve::handshakes {

// "Basic " and the base64 of "user:password".
std::string BasicCredentials(std::string_view user, std::string_view password);
// The user and password of a "Basic ..." value; nothing for any other.
std::optional<std::pair<std::string, std::string>> ReadBasicCredentials(std::string_view value);

// "CONNECT host:port HTTP/1.1" with its Host and, with a user, its Proxy-Authorization.
std::string ConnectRequest(std::string_view host, std::uint16_t port, std::string_view user,
                           std::string_view password);
// The status of an HTTP answer's head ("HTTP/1.x NNN ..."); nothing for any other text.
std::optional<int> StatusOfHead(std::string_view head);

// SOCKS4 to an IPv4 address, or SOCKS4a to a name (resolved by the proxy); `user` is the
// user id SOCKS4 carries.
std::string Socks4Request(std::string_view host, std::uint16_t port, std::string_view user,
                          bool byName);
// Whether an 8-byte SOCKS4 answer grants the request.
bool Socks4Granted(std::string_view answer);

// The greeting: no authentication, and user/password when there is a login.
std::string Socks5Greeting(bool withLogin);
// The login subnegotiation (RFC 1929); nothing when user or password is over 255 bytes.
std::optional<std::string> Socks5Login(std::string_view user, std::string_view password);
// CONNECT to an address (IPv4 or IPv6 literal) or, when it is none, to a name; nothing for a
// name over 255 bytes.
std::optional<std::string> Socks5Connect(std::string_view host, std::uint16_t port);
// How many bytes a SOCKS5 answer to CONNECT takes, from its first 5 bytes; 0 when they do not
// begin one.
std::size_t Socks5ReplyLength(std::string_view firstFive);

// Whether `host` is an IPv4 or IPv6 address written out (IPv6 without brackets).
bool IsAddressLiteral(std::string_view host);

} // namespace pv::serve::handshakes
