#pragma once

#include "server/http_head.h"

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

// "host:port" of CONNECT (IPv6 in brackets); nothing for any other text, and for a host
// that is not IsDestinationHost.
std::optional<Destination> ReadAuthority(std::string_view authority);
// "http://host[:port][/path]", the scheme in any letter case; nothing for any other text.
std::optional<Destination> ReadAbsoluteUrl(std::string_view url);

// Whether `host` may be sent on as a destination: an IP address, or a host name of letters,
// digits, '-', '_' and '.', at most 253 bytes. Anything else could carry bytes into the
// request line an HTTP upstream reads.
bool IsDestinationHost(std::string_view host);

// Whether `host` names this machine or its link: "localhost" (and names under it), a
// loopback, unspecified or link-local address, also as an IPv4-mapped IPv6 address or in
// the IPv4 spellings inet_aton reads ("2130706433", "0x7f.1").
bool IsLocalDestination(std::string_view host);

// How a head crosses the gateway.
struct HopOptions {
    bool via = true; // "Via: 1.x proxy-verifier" added
    // Answers: whether the client's connection stays open after this answer, and whether the
    // client spoke HTTP/1.0 (which keeps it only when told "Connection: keep-alive").
    bool keepAlive = false;
    bool http10Client = false;
    // A WebSocket upgrade: Upgrade and "Connection: Upgrade" go on.
    bool upgrade = false;
    // Requests: the gateway met the client's "Expect: 100-continue" itself.
    bool dropExpect = false;
    // Requests: the connection is to be kept for the next request; an HTTP/1.0 request,
    // which would end it, then asks "Connection: keep-alive".
    bool keepUpstream = false;
};

// Whether the client asks to turn its connection into a WebSocket ("Upgrade: websocket" and
// "Connection: upgrade").
bool AsksWebSocket(const server::RequestHead& request);

// The head of a client's request as it goes on: `requestTarget` in its request line, without
// the headers meant for the gateway (its login, the client's choices) and the hop's own
// (Connection and those it names, Proxy-Connection, Keep-Alive, TE, Trailer, Upgrade), a Host
// when it had none, a Via, and `extraHeaders` (each line ending in CRLF).
std::string ForwardedHead(const server::RequestHead& request, std::string_view requestTarget,
                          const Destination& destination, std::string_view extraHeaders,
                          const HopOptions& hop);

// An upstream's answer as it goes to the client: "X-Proxy-Upstream: hostPort" and
// `extraHeaders` (each line ending in CRLF) after its status line, the hop's own headers
// (Connection and those it names, Keep-Alive, Proxy-Connection) left out, a Via, and the
// client connection's fate: "Connection: close" when it ends, "Connection: keep-alive" to an
// HTTP/1.0 client when it does not. `answer` holds the head and maybe the first bytes of the
// body, which stay as they are.
std::string ClientAnswer(std::string_view answer, std::string_view hostPort,
                         std::string_view extraHeaders, const HopOptions& hop);

// The logins of a gateway: "user:password" lines (blank lines and lines that begin with '#' left
// out). Nothing, with `error` set, when a line is not one.
std::optional<std::vector<std::pair<std::string, std::string>>>
ReadGatewayLogins(std::string_view text, std::string& error);

// Whether `user` and `password` are one of `logins`, compared in a time that tells nothing.
bool LoginMatches(const std::vector<std::pair<std::string, std::string>>& logins,
                  std::string_view user, std::string_view password);

} // namespace pv::serve::gateway
