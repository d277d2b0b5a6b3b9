#include "proxylist/source_lines.h"

#include "text/ascii.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>

namespace pv::proxylist {

namespace {

// Escapes what would end or split a URL's login: everything but letters, digits and "-._~".
std::string UrlEscaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

bool IsIpv4(std::string_view text) {
    in_addr address{};
    return text.size() <= 15 && text.find_first_not_of("0123456789.") == std::string_view::npos &&
           ::inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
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
    in6_addr address{};
    return text.size() <= 45 &&
           text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos &&
           ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

} // namespace

bool IsPortText(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return !text.empty() && text.size() <= 5 && error == std::errc() &&
           end == text.data() + text.size() && text.front() != '+' && port >= 1 && port <= 65535;
}

bool IsAddressText(std::string_view text) {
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
        return ProtocolNamed(word.substr(0, 6));
    }
    return std::nullopt;
}

bool SourceLines::Add(std::string_view host, std::string_view port, ProxyProtocol protocol,
                      std::string_view user, std::string_view password) {
    if (!IsPortText(port)) {
        return false;
    }
    std::string line;
    if (protocol != ProxyProtocol::kNotGiven) {
        line.append(ProtocolName(protocol)).append("://");
    }
    if (!user.empty()) {
        line.append(UrlEscaped(user)).append(":").append(UrlEscaped(password)).append("@");
    }
    if (IsIpv6(host)) {
        line.append("[").append(host).append("]");
    } else if (IsAddressText(host) || IsHostName(host)) {
        line.append(host);
    } else {
        return false;
    }
    line.append(":").append(port);
    AddLine(line);
    return true;
}

void SourceLines::AddLine(std::string_view line) {
    if (line.empty() || !seen_.emplace(line).second) {
        return;
    }
    text_.append(line).append("\n");
}

} // namespace pv::proxylist
