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
    // A line that holds a login but cannot be read as a proxy: the line itself (for the export
    // to write back), else empty. Such a line gets a row that is never checked: its host and
    // port are what follows the login, split at the last ":", and its login the user alone.
    std::string_view unreadableLine;
    // What the line holds as a password, read or not: none of it may reach a cell, a log or
    // a request other than as the login.
    std::string_view passwordText;
};

// Reads one line of a proxy list file. Blanks are removed at both ends, and a line our own
// export wrote is cut at its first "----". What is left is read as one of
//   host:port                       (also [IPv6]:port)
//   scheme://host:port[/]           scheme: a ProxyProtocol name in any letter case
//   [scheme://]user:password@host:port
//   host:port:user:password
// where the new notations take a port of 1 to 5 digits, and a line of exactly four ":"
// fields whose second is such a port is the last notation, whatever its user and password
// hold. A line with an "@" that reads as none of these is unreadable (see ProxyAddress). Any
// other text: the host is the text before the first ":", the port the text after it up to
// the next ":" or the end; nothing when there is no ":" or the host or port is empty. Blanks
// around the colon stay.
// Every search goes by whole code page 936 characters, like every search in the program's
// texts.
std::optional<ProxyAddress> ParseProxyLine(std::string_view line);

// Whether "host:port" handed to a URL parser names this host and port and nothing else:
// neither holds a byte that would end or split a URL's authority ("@", "/", "?", "#", "\"),
// wherever it stands, so that no row is checked at an address it does not show.
bool IsPlainAuthority(std::string_view host, std::string_view port);

// The proxy setting a check hands to libcurl: "host:port", after "scheme://" when a protocol
// is given. The login goes apart, never in it.
std::string CheckedProxyUrl(std::string_view host, std::string_view port, ProxyProtocol protocol);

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
