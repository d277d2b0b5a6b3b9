/*
 * Reads where a proxy request goes, rewrites heads as they pass the gateway each way, judges which
 * destinations are the gateway's own machine, and reads and checks its logins. A CONNECT target
 * goes through ReadAuthority and a plain request's absolute URL through ReadAbsoluteUrl; both end
 * in ReadHostPort and IsDestinationHost. ForwardedHead builds the head sent upstream and
 * ClientAnswer the head sent back. Both drop hop-by-hop headers and those a Connection header
 * names, and add Via, Connection and the gateway's own headers as HopOptions asks.
 */
#include "serve/gateway_requests.h"

#include "serve/choice_headers.h"
#include "serve/http_framing.h"
#include "server/http_head.h"
#include "text/ascii.h"
#include "text/blanks.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <openssl/crypto.h>
#include <strings.h>

namespace pv::serve::gateway {

namespace {

// Takes decimal digits only, and the whole text: "80" gives 80, while "", "0", "65536", "8080x"
// and "+80" give none, since from_chars takes no sign for an unsigned.
std::optional<std::uint16_t> PortOf(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

// "host", "host:port", "[v6]" or "[v6]:port"; the port is `defaultPort` when not given.
std::optional<Destination> ReadHostPort(std::string_view text,
                                        std::optional<std::uint16_t> defaultPort) {
    Destination destination;
    std::string_view port;
    // A bracketed IPv6 address keeps its brackets out of the host, and anything after ']' must
    // start a port: "[::1]:8080" gives ::1 and 8080, while "[::1]x" gives none.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        destination.host = text.substr(1, close - 1);
        const std::string_view after = text.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            return std::nullopt;
        }
        port = after.empty() ? std::string_view() : after.substr(1);
    } else {
        // Splits at the first colon: "a.com:443" gives a.com and 443, "a.com:" gives none, and
        // "a:b:c" leaves the port "b:c", which PortOf refuses.
        const std::size_t colon = text.find(':');
        destination.host = text.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
        if (colon != std::string_view::npos && port.empty()) {
            return std::nullopt;
        }
    }
    if (!IsDestinationHost(destination.host)) {
        return std::nullopt;
    }
    // An unwritten port takes the default. ReadAuthority passes none, so a CONNECT target without
    // a port is refused.
    const std::optional<std::uint16_t> number = port.empty() ? defaultPort : PortOf(port);
    if (!number) {
        return std::nullopt;
    }
    destination.port = *number;
    return destination;
}

// The tokens of every Connection header in `headers`, lowered.
std::vector<std::string> ConnectionTokens(const std::vector<std::string_view>& values) {
    std::vector<std::string> tokens;
    for (std::string_view rest : values) {
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            // Each comma-separated item is trimmed and lowered, and empty items are skipped:
            // "Keep-Alive, , X-Foo" gives keep-alive and x-foo.
            std::string token(text::TrimBlanks(rest.substr(0, comma)));
            for (char& c : token) {
                c = text::AsciiLower(c);
            }
            if (!token.empty()) {
                tokens.push_back(std::move(token));
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return tokens;
}

bool IsAny(std::string_view name, std::initializer_list<std::string_view> names) {
    for (const std::string_view one : names) {
        if (text::EqualsIgnoringAsciiCase(name, one)) {
            return true;
        }
    }
    return false;
}

bool Named(std::string_view name, const std::vector<std::string>& tokens) {
    for (const std::string& token : tokens) {
        if (text::EqualsIgnoringAsciiCase(name, token)) {
            return true;
        }
    }
    return false;
}

// "1.1" of "HTTP/1.1"; "1.1" for what is no version.
std::string_view ViaVersion(std::string_view version) {
    // Only an eight-character "HTTP/x.y" gives its number; "HTTP/2" or an empty text gives 1.1.
    return version.starts_with("HTTP/") && version.size() == 8 ? version.substr(5) : "1.1";
}

} // namespace

std::optional<Destination> ReadAuthority(std::string_view authority) {
    return ReadHostPort(authority, std::nullopt);
}

std::optional<Destination> ReadAbsoluteUrl(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    if (url.size() <= kScheme.size() ||
        ::strncasecmp(url.data(), kScheme.data(), kScheme.size()) != 0) {
        return std::nullopt;
    }
    const std::string_view rest = url.substr(kScheme.size());
    const std::size_t pathStart = rest.find_first_of("/?");
    std::optional<Destination> destination = ReadHostPort(rest.substr(0, pathStart), 80);
    if (!destination) {
        return std::nullopt;
    }
    destination->originForm =
        pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
    if (destination->originForm.front() == '?') {
        destination->originForm.insert(0, "/");
    }
    return destination;
}

bool AsksWebSocket(const server::RequestHead& request) {
    return framing::HasToken(framing::ValuesOf(request.headers, "Upgrade"), "websocket") &&
           framing::HasToken(framing::ValuesOf(request.headers, "Connection"), "upgrade");
}

std::string ForwardedHead(const server::RequestHead& request, std::string_view requestTarget,
                          const Destination& destination, std::string_view extraHeaders,
                          const HopOptions& hop) {
    std::string head =
        request.method + " " + std::string(requestTarget) + " " + request.version + "\r\n";
    const std::vector<std::string> named =
        ConnectionTokens(framing::ValuesOf(request.headers, "Connection"));
    bool hasHost = false;
    for (const auto& [name, value] : request.headers) {
        // Hop-by-hop headers stay with this hop. So do headers that the client's Connection names,
        // except Upgrade, Host, Content-Length and Transfer-Encoding, which carry the request's
        // meaning. Upgrade passes only when hop.upgrade is set, and Expect is dropped when
        // hop.dropExpect is set.
        const bool hopOwn =
            IsAny(name, {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                         "TE", "Trailer"}) ||
            (IsAny(name, {"Upgrade"}) && !hop.upgrade) ||
            (IsAny(name, {"Expect"}) && hop.dropExpect) ||
            (Named(name, named) &&
             !IsAny(name, {"Upgrade", "Host", "Content-Length", "Transfer-Encoding"}));
        if (hopOwn || IsChoiceHeader(name)) {
            continue;
        }
        hasHost = hasHost || ::strcasecmp(name.c_str(), "Host") == 0;
        head.append(name).append(": ").append(value).append("\r\n");
    }
    if (!hasHost) {
        // Past IsDestinationHost, only an IPv6 address holds a colon, so its brackets go back.
        // Port 80 is left off: "::1" on 8080 gives "Host: [::1]:8080".
        const bool v6 = destination.host.find(':') != std::string::npos;
        head.append("Host: ")
            .append(v6 ? "[" + destination.host + "]" : destination.host)
            .append(destination.port == 80 ? "" : ":" + std::to_string(destination.port))
            .append("\r\n");
    }
    if (hop.via) {
        head.append("Via: ").append(ViaVersion(request.version)).append(" proxy-verifier\r\n");
    }
    head.append(extraHeaders);
    // An upgrade must name Upgrade in Connection to reach the site. An HTTP/1.0 request is told
    // keep-alive when the upstream connection is to be kept.
    if (hop.upgrade) {
        head.append("Connection: Upgrade\r\n");
    } else if (hop.keepUpstream && request.version == "HTTP/1.0") {
        head.append("Connection: keep-alive\r\n");
    }
    head.append("\r\n");
    return head;
}

bool IsDestinationHost(std::string_view host) {
    // A NUL would end the text an address parser reads, the rest going on unread.
    if (host.empty() || host.size() > 253 || host.find('\0') != std::string_view::npos) {
        return false;
    }
    // inet_pton reads a NUL-ended string, so a copy is made.
    const std::string text(host);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        return true;
    }
    // A host that is not IPv6 may hold only ASCII letters, digits, '-', '_' and '.'; a space, '/',
    // '@' or ':' gets it refused.
    for (const char c : host) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '_' && c != '.') {
            return false;
        }
    }
    return true;
}

bool IsLocalDestination(std::string_view host) {
    std::string name(host);
    // Trailing dots and case are dropped, so "LOCALHOST." is judged as "localhost".
    while (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    for (char& c : name) {
        c = text::AsciiLower(c);
    }
    constexpr std::string_view kLocalhost = "localhost";
    if (name == kLocalhost ||
        (name.size() > kLocalhost.size() + 1 && name.ends_with(".localhost"))) {
        return true;
    }
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) ||
            IN6_IS_ADDR_LINKLOCAL(&v6)) {
            return true;
        }
        if (!IN6_IS_ADDR_V4MAPPED(&v6)) {
            return false;
        }
        std::memcpy(&v4, v6.s6_addr + 12, 4);
    } else if (::inet_aton(name.c_str(), &v4) == 0) {
        return false;
    }
    const std::uint32_t address = ntohl(v4.s_addr);
    return (address >> 24) == 127 || address == 0 || (address >> 16) == 0xA9FE;
}

std::string ClientAnswer(std::string_view answer, std::string_view hostPort,
                         std::string_view extraHeaders, const HopOptions& hop) {
    const std::size_t headEnd = server::FindHeadEnd(answer);
    const std::string_view head =
        headEnd == std::string_view::npos ? answer : answer.substr(0, headEnd);
    std::vector<std::string> named;
    if (const std::optional<framing::AnswerHead> read = framing::ReadAnswerHead(answer)) {
        named = ConnectionTokens(framing::ValuesOf(read->headers, "Connection"));
    }
    std::string marked;
    marked.reserve(answer.size() + hostPort.size() + 96);
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < head.size()) {
        std::size_t lineEnd = head.find('\n', lineStart);
        lineEnd = lineEnd == std::string_view::npos ? head.size() : lineEnd + 1;
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd;
        // The status line is kept, and the gateway's own headers go right after it.
        if (first) {
            marked.append(line);
            marked.append("X-Proxy-Upstream: ").append(hostPort).append("\r\n");
            marked.append(extraHeaders);
            first = false;
            continue;
        }
        // At the blank line that ends the head, Via and one Connection line go in before it. An
        // upgrade wins over closing, and an HTTP/1.0 client that is kept is told keep-alive.
        if (line == "\r\n" || line == "\n") {
            if (hop.via) {
                // The version is the first word of the status line: "HTTP/1.0 200 OK" gives Via
                // 1.0.
                const std::string_view version = answer.substr(0, answer.find(' '));
                marked.append("Via: ").append(ViaVersion(version)).append(" proxy-verifier\r\n");
            }
            if (hop.upgrade) {
                marked.append("Connection: Upgrade\r\n");
            } else if (!hop.keepAlive) {
                marked.append("Connection: close\r\n");
            } else if (hop.http10Client) {
                marked.append("Connection: keep-alive\r\n");
            }
            marked.append(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        // A line without a colon is kept as it is. The answer's own Connection, Keep-Alive and
        // Proxy-Connection lines go, since the gateway writes its own. Headers that Connection
        // named go too, except Upgrade and the two that frame the body.
        const bool hopOwn = colon != std::string_view::npos &&
                            (IsAny(name, {"Connection", "Keep-Alive", "Proxy-Connection"}) ||
                             (IsAny(name, {"Upgrade"}) && !hop.upgrade) ||
                             (Named(name, named) &&
                              !IsAny(name, {"Upgrade", "Content-Length", "Transfer-Encoding"})));
        if (!hopOwn) {
            marked.append(line);
        }
    }
    if (headEnd != std::string_view::npos) {
        // The body bytes after the head are appended untouched.
        marked.append(answer.substr(headEnd));
    }
    return marked;
}

std::optional<std::vector<std::pair<std::string, std::string>>>
ReadGatewayLogins(std::string_view text, std::string& error) {
    std::vector<std::pair<std::string, std::string>> logins;
    int number = 0;
    while (!text.empty()) {
        // The count takes in blank and comment lines, so an error names the line as an editor
        // shows it.
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A file written with CRLF line ends: the CR is no part of a password.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = text::TrimBlanks(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::size_t colon = line.find(':');
        // Splits at the first colon, so a password may hold ':' but a user cannot; "user:" and
        // ":pw" are refused.
        if (colon == 0 || colon == std::string_view::npos || colon + 1 == line.size()) {
            error = "line " + std::to_string(number) + " is not user:password";
            return std::nullopt;
        }
        logins.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    // A file of only comments or blanks is refused, so the list returned always holds at least one
    // login.
    if (logins.empty()) {
        error = "it holds no user:password line";
        return std::nullopt;
    }
    return logins;
}

bool LoginMatches(const std::vector<std::pair<std::string, std::string>>& logins,
                  std::string_view user, std::string_view password) {
    // Every entry is compared, with no early return. Each password is checked with CRYPTO_memcmp,
    // whose time does not depend on where the bytes differ. A user listed twice with two passwords
    // matches either one.
    bool matched = false;
    for (const auto& [knownUser, knownPassword] : logins) {
        const bool sameUser = knownUser == user;
        const bool samePassword =
            knownPassword.size() == password.size() &&
            CRYPTO_memcmp(knownPassword.data(), password.data(), password.size()) == 0;
        matched = matched || (sameUser && samePassword);
    }
    return matched;
}

} // namespace pv::serve::gateway
