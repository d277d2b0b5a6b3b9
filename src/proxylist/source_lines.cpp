#include "proxylist/source_lines.h"

#include "text/ascii.h"
#include "text/percent_escapes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>

namespace pv::proxylist {

namespace {

// Escapes what would end or split a URL's login: everything but letters, digits and "-._~".
std::string UrlEscaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        // Only unreserved URL characters pass, so ':' and '@' in a login are escaped and cannot
        // end the user or the password early.
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            escaped += c;
        } else {
            text::AppendPercentEscape(escaped, c);
        }
    }
    return escaped;
}

// Four decimal numbers of 0 to 255 between dots, none with a leading zero (as inet_pton reads
// them).
bool IsIpv4(std::string_view text) {
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        std::size_t end = at;
        unsigned value = 0;
        // Each part is read as at most three digits. In "1234.1.1.1", the digit after "123" is not
        // a dot, so the text is refused.
        while (end < text.size() && end - at < 3 && text[end] >= '0' && text[end] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[end] - '0');
            ++end;
        }
        // An empty part, a value over 255 and a leading zero such as "01" are all refused.
        if (end == at || value > 255 || (end - at > 1 && text[at] == '0')) {
            return false;
        }
        ++parts;
        if (parts == 4) {
            // The fourth part must end the text, so "1.2.3.4.5" is refused.
            return end == text.size();
        }
        if (end >= text.size() || text[end] != '.') {
            return false;
        }
        at = end + 1;
    }
    return false;
}

// A host name: letters, digits, '-', '_' and '.', at most 253 bytes, without the "----" that
// ends a proxy in our export's lines.
bool IsHostName(std::string_view text) {
    return !text.empty() && text.size() <= 253 && text.find("----") == std::string_view::npos &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '_' || c == '.';
           });
}

bool IsIpv6(std::string_view text) {
    // inet_pton reads up to a NUL: only the characters of an address may reach it.
    if (text.size() > 45 || text.find(':') == std::string_view::npos ||
        text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
        return false;
    }
    char terminated[46];
    text.copy(terminated, text.size());
    terminated[text.size()] = '\0';
    in6_addr address{};
    return ::inet_pton(AF_INET6, terminated, &address) == 1;
}

} // namespace

bool IsPortText(std::string_view text) {
    unsigned port = 0;
    // The size check runs after the empty check, so front() is never read on an empty text.
    // "08080" gives 8080, while "65536" and "80a" are refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return !text.empty() && text.size() <= 5 && error == std::errc() &&
           end == text.data() + text.size() && text.front() != '+' && port >= 1 && port <= 65535;
}

bool IsAddressText(std::string_view text) {
    // Brackets are accepted only around an IPv6 address.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        return IsIpv6(text.substr(1, text.size() - 2));
    }
    return IsIpv4(text) || IsIpv6(text);
}

std::optional<ProxyProtocol> ProtocolWord(std::string_view word) {
    const std::optional<ProxyProtocol> protocol = ProtocolNamed(word);
    if (protocol) {
        return protocol;
    }
    // "socks5/4" and the like name the first.
    if (word.size() > 5 && text::AsciiLower(word).starts_with("socks")) {
        // The first six bytes are tried, so "SOCKS5/4" is read as "SOCKS5".
        return ProtocolNamed(word.substr(0, 6));
    }
    return std::nullopt;
}

bool SourceLines::Add(std::string_view host, std::string_view port, ProxyProtocol protocol,
                      std::string_view user, std::string_view password) {
    // An IPv6 host is checked first because it is written in brackets. A host already in brackets
    // passes IsAddressText and is written as given.
    const bool ipv6 = IsIpv6(host);
    if (!IsPortText(port) || (!ipv6 && !IsAddressText(host) && !IsHostName(host))) {
        return false;
    }
    // The offset is taken before writing, so Keep can cut a duplicate back off.
    // Add("2001:db8::1","3128") writes "[2001:db8::1]:3128\n".
    const std::size_t offset = text_.size();
    if (protocol != ProxyProtocol::kNotGiven) {
        text_.append(ProtocolName(protocol)).append("://");
    }
    if (!user.empty()) {
        // The password is written even when empty, so a user without one gives "user:@host:port".
        text_.append(UrlEscaped(user)).append(":").append(UrlEscaped(password)).append("@");
    }
    if (ipv6) {
        text_.append("[").append(host).append("]");
    } else {
        text_.append(host);
    }
    text_.append(":").append(port).append("\n");
    Keep(offset);
    return true;
}

void SourceLines::AddLine(std::string_view line) {
    // A line holding '\n' would be stored as two lines under one offset, so it is refused, as is
    // an empty line.
    if (line.empty() || line.find('\n') != std::string_view::npos) {
        return;
    }
    const std::size_t offset = text_.size();
    text_.append(line).append("\n");
    Keep(offset);
}

std::string_view SourceLines::LineAt(const std::string& text, std::size_t offset) {
    const std::string_view rest = std::string_view(text).substr(offset);
    return rest.substr(0, rest.find('\n'));
}

void SourceLines::Keep(std::size_t offset) {
    if (!seen_.insert(offset).second) {
        text_.resize(offset);
    }
}

} // namespace pv::proxylist
