#pragma once

#include "judge/judge_request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the gateway reads of its clients' requests and how it passes them on.
namespace pv::serve::gateway {

// Where a client wants to go: a host (IPv6 without brackets), a port, and for plain HTTP the
// path and query the request names.
struct Destination {
    std::string host;
    std::uint16_t port = 0;
    std::string originForm; // "/path?query"; empty for a tunnel
};

// "host:port" of CONNECT (IPv6 in brackets); nothing for any other text.
std::optional<Destination> ReadAuthority(std::string_view authority);
// "http://host[:port][/path]", the scheme in any letter case; nothing for any other text.
std::optional<Destination> ReadAbsoluteUrl(std::string_view url);

// The head of a client's request as it goes on: `requestTarget` in its request line, without
// the headers meant for the gateway (its login, its session, the hop's Connection), a Host
// when it had none, "Connection: close", and `extraHeaders` (each line ending in CRLF).
std::string ForwardedHead(const judge::JudgeRequest& request, std::string_view requestTarget,
                          const Destination& destination, std::string_view extraHeaders);

// An answer's head with "X-Proxy-Upstream: hostPort" after its status line.
std::string WithUpstreamHeader(std::string_view head, std::string_view hostPort);

// A client's user name read for a login and a sticky session: "session-ID" asks for session
// ID; "NAME-session-ID" logs in as NAME and asks for session ID; anything else is a name.
struct ClientUser {
    std::string login;
    std::string session;
};
ClientUser ReadClientUser(std::string_view user);

// The logins of a gateway: "user:password" lines (blank lines and lines that begin with '#' left
// out). Nothing, with `error` set, when a line is not one.
std::optional<std::vector<std::pair<std::string, std::string>>>
ReadGatewayLogins(std::string_view text, std::string& error);

// Whether `user` and `password` are one of `logins`, compared in a time that tells nothing.
bool LoginMatches(const std::vector<std::pair<std::string, std::string>>& logins,
                  std::string_view user, std::string_view password);

} // namespace pv::serve::gateway
