#pragma once

#include "proxylist/proxy_protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pv::proxylist {

// How a login was written: "user:password@host:port" (URL escapes decoded) or
// "host:port:user:password" (taken as it stands).
enum class LoginNotation : std::uint8_t { kUrl, kColonFields };

struct ProxyLogin {
    std::string user;
    std::string password;
    LoginNotation notation = LoginNotation::kUrl;
    friend bool operator==(const ProxyLogin&, const ProxyLogin&) = default;
};

struct ProxyAddress {
    std::string_view host; // an IPv6 address keeps its brackets
    std::string_view port;
    ProxyProtocol protocol = ProxyProtocol::kNotGiven;
    std::optional<ProxyLogin> login;
};

// Reads one line of a proxy list file. Blanks are removed at both ends, and a line our own
// export wrote is cut at its first "----". What is left is read as one of
//   host:port                       (also [IPv6]:port)
//   scheme://host:port[/]           scheme: a ProxyProtocol name in any letter case
//   [scheme://]user:password@host:port
//   host:port:user:password
// where the new notations take a port of 1 to 5 digits. Any other text: the host is the
// text before the first ":", the port the text after it up to the next ":" or the end;
// nothing when there is no ":" or the host or port is empty. Blanks around the colon stay.
// Every search goes by whole code page 936 characters, like every search in the program's
// texts.
std::optional<ProxyAddress> ParseProxyLine(std::string_view line);

// The proxy in the notation its line used, password included, for the user's own files: a
// line without scheme or login gives "host:port". A protocol given to a colon-fields login
// turns it into a URL, the only notation that carries both.
std::string ProxyText(std::string_view host, std::string_view port, ProxyProtocol protocol,
                      const ProxyLogin* login);
// The same, appended to `text`.
void AppendProxyText(std::string& text, std::string_view host, std::string_view port,
                     ProxyProtocol protocol, const ProxyLogin* login);

// What the list's host cell shows: the host, after "scheme://" and "user@" when the row has
// them; never the password.
std::string HostCellText(std::string_view host, ProxyProtocol protocol, const ProxyLogin* login);

} // namespace pv::proxylist
