#include "proxylist/proxy_line.h"

#include "text/blanks.h"
#include "text/feature_search.h"
#include "text/percent_escapes.h"

#include <algorithm>

namespace pv::proxylist {

namespace {

constexpr std::string_view kExportSeparator = "----";
constexpr std::size_t kMaxPortDigits = 5;

std::size_t Find(std::string_view text, std::string_view what) {
    return text::FindFeature(text, what);
}

// The last whole-character occurrence: a password may hold an "@" unescaped.
std::size_t FindLast(std::string_view text, std::string_view what) {
    std::size_t last = std::string_view::npos;
    for (std::size_t from = 0;;) {
        const std::size_t at = Find(text.substr(from), what);
        if (at == std::string_view::npos) {
            return last;
        }
        last = from + at;
        from = last + what.size();
    }
}

bool IsPortNumber(std::string_view port) {
    return !port.empty() && port.size() <= kMaxPortDigits &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Escapes every byte a URL's login may not hold as it stands, and a "-" before another, so
// that no login ever holds the export's field separator.
std::string EncodeEscapes(std::string_view text) {
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=";
    std::string encoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphanumeric =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        const bool dashBeforeDash = c == '-' && i + 1 < text.size() && text[i + 1] == '-';
        if (alphanumeric || (kKept.find(c) != std::string_view::npos && !dashBeforeDash)) {
            encoded += c;
        } else {
            text::AppendPercentEscape(encoded, c);
        }
    }
    return encoded;
}

struct HostAndPort {
    std::string_view host;
    std::string_view port;
    std::string_view rest; // what follows the port: empty, or ":..."
};

// "host:port..." or "[address]:port...", the port up to the next ":" or the end.
std::optional<HostAndPort> SplitHostAndPort(std::string_view text) {
    std::size_t hostEnd = 0;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = Find(text, "]");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        hostEnd = close + 1;
        if (text.substr(hostEnd, 1) != ":") {
            return std::nullopt;
        }
    } else {
        hostEnd = Find(text, ":");
        if (hostEnd == std::string_view::npos) {
            return std::nullopt;
        }
    }
    HostAndPort split;
    split.host = text.substr(0, hostEnd);
    const std::string_view afterColon = text.substr(hostEnd + 1);
    const std::size_t portEnd = Find(afterColon, ":");
    split.port = afterColon.substr(0, portEnd);
    split.rest =
        portEnd == std::string_view::npos ? std::string_view{} : afterColon.substr(portEnd);
    if (split.host.empty() || split.host == "[]" || !IsPortNumber(split.port)) {
        return std::nullopt;
    }
    return split;
}

// "host:port:user:password": four fields, the second a port; the user and password may
// hold anything but a ":".
std::optional<ProxyAddress> ParseColonFields(std::string_view text) {
    const std::optional<HostAndPort> split = SplitHostAndPort(text);
    if (!split || split->rest.empty()) {
        return std::nullopt;
    }
    const std::string_view fields = split->rest.substr(1);
    const std::size_t colon = Find(fields, ":");
    if (colon == 0 || colon == std::string_view::npos ||
        Find(fields.substr(colon + 1), ":") != std::string_view::npos) {
        return std::nullopt;
    }
    ProxyAddress address;
    address.host = split->host;
    address.port = split->port;
    address.login = ProxyLogin{std::string(fields.substr(0, colon)),
                               std::string(fields.substr(colon + 1)), LoginNotation::kColonFields};
    address.passwordText = fields.substr(colon + 1);
    return address;
}

// The notations that go beyond "host:port"; nothing for a text of another shape.
std::optional<ProxyAddress> ParseNotation(std::string_view text) {
    if (Find(text, "://") == std::string_view::npos) {
        if (std::optional<ProxyAddress> fields = ParseColonFields(text)) {
            return fields;
        }
    }
    ProxyAddress address;
    bool url = false;
    if (const std::size_t sep = Find(text, "://"); sep != std::string_view::npos) {
        const std::optional<ProxyProtocol> protocol = ProtocolNamed(text.substr(0, sep));
        if (!protocol) {
            return std::nullopt;
        }
        address.protocol = *protocol;
        text.remove_prefix(sep + 3);
        if (!text.empty() && text.back() == '/') {
            text.remove_suffix(1);
        }
        url = true;
    }
    if (const std::size_t at = FindLast(text, "@"); at != std::string_view::npos) {
        const std::string_view login = text.substr(0, at);
        const std::size_t colon = Find(login, ":");
        if (colon != std::string_view::npos) {
            address.passwordText = login.substr(colon + 1);
        }
        address.login = ProxyLogin{text::DecodePercentEscapes(login.substr(0, colon)),
                                   colon == std::string_view::npos
                                       ? std::string()
                                       : text::DecodePercentEscapes(login.substr(colon + 1)),
                                   LoginNotation::kUrl};
        text.remove_prefix(at + 1);
        url = true;
    }
    const std::optional<HostAndPort> split = SplitHostAndPort(text);
    if (!split) {
        return std::nullopt;
    }
    address.host = split->host;
    address.port = split->port;
    if (url) {
        return split->rest.empty() ? std::optional(address) : std::nullopt;
    }
    // A plain "host:port" reads the same either way; only a bracketed host needs this.
    return split->rest.empty() && address.host.front() == '[' ? std::optional(address)
                                                              : std::nullopt;
}

// A line with a login that no notation reads: the row shows what follows the login and the
// user, never what may be the password, and is never checked. Nothing for a line without "@",
// which holds no login.
std::optional<ProxyAddress> ParseUnreadableLogin(std::string_view line) {
    ProxyAddress address;
    address.unreadableLine = line;
    std::string_view text = line;
    // A scheme is a word before "://"; a ":" or "@" before it belongs to a login.
    if (const std::size_t sep = Find(text, "://");
        sep != std::string_view::npos && Find(text.substr(0, sep), ":") == std::string_view::npos &&
        Find(text.substr(0, sep), "@") == std::string_view::npos) {
        address.protocol = ProtocolNamed(text.substr(0, sep)).value_or(ProxyProtocol::kNotGiven);
        text.remove_prefix(sep + 3);
    }
    const std::size_t at = FindLast(text, "@");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view login = text.substr(0, at);
    const std::size_t colon = Find(login, ":");
    const std::string_view user = login.substr(0, colon);
    if (colon != std::string_view::npos) {
        address.passwordText = login.substr(colon + 1);
    }
    if (!user.empty()) {
        address.login = ProxyLogin{std::string(user), std::string(), LoginNotation::kUrl};
    }
    const std::string_view place = text.substr(at + 1);
    const std::size_t portColon = FindLast(place, ":");
    address.host = place.substr(0, portColon);
    address.port =
        portColon == std::string_view::npos ? std::string_view{} : place.substr(portColon + 1);
    return address;
}

} // namespace

std::optional<ProxyAddress> ParseProxyLine(std::string_view line) {
    line = text::TrimBlanks(line);
    // Most lines are "host:port": without these bytes, and with fewer than three ":" (a
    // second byte may be one, so the count can only be too high), no other notation can be
    // there, and the reading below is all.
    bool plain = true;
    int colons = 0;
    for (const char c : line) {
        colons += c == ':';
        if (c == '@' || c == '/' || c == '[' || c == '-' || colons == 3) {
            plain = false;
            break;
        }
    }
    if (!plain) {
        line = line.substr(0, Find(line, kExportSeparator));
        if (std::optional<ProxyAddress> address = ParseNotation(line)) {
            return address;
        }
        if (std::optional<ProxyAddress> address = ParseUnreadableLogin(line)) {
            return address;
        }
    }
    const std::size_t colon = Find(line, ":");
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = line.substr(0, colon);
    std::string_view port = line.substr(colon + 1);
    port = port.substr(0, Find(port, ":"));
    if (host.empty() || port.empty()) {
        return std::nullopt;
    }
    ProxyAddress address;
    address.host = host;
    address.port = port;
    return address;
}

bool IsPlainAuthority(std::string_view host, std::string_view port) {
    constexpr std::string_view kAuthorityBreaks = "@/?#\\";
    return host.find_first_of(kAuthorityBreaks) == std::string_view::npos &&
           port.find_first_of(kAuthorityBreaks) == std::string_view::npos;
}

std::string CheckedProxyUrl(std::string_view host, std::string_view port, ProxyProtocol protocol) {
    std::string url;
    if (protocol != ProxyProtocol::kNotGiven) {
        url.append(ProtocolName(protocol)).append("://");
    }
    return url.append(host).append(":").append(port);
}

std::string ProxyText(std::string_view host, std::string_view port, ProxyProtocol protocol,
                      const ProxyLogin* login) {
    std::string text;
    AppendProxyText(text, host, port, protocol, login);
    return text;
}

void AppendProxyText(std::string& text, std::string_view host, std::string_view port,
                     ProxyProtocol protocol, const ProxyLogin* login) {
    if (login != nullptr && login->notation == LoginNotation::kColonFields &&
        protocol == ProxyProtocol::kNotGiven) {
        text.append(host).append(":").append(port).append(":");
        text.append(login->user).append(":").append(login->password);
        return;
    }
    if (protocol != ProxyProtocol::kNotGiven) {
        text.append(ProtocolName(protocol)).append("://");
    }
    if (login != nullptr) {
        text.append(EncodeEscapes(login->user))
            .append(":")
            .append(EncodeEscapes(login->password))
            .append("@");
    }
    text.append(host).append(":").append(port);
}

std::string HostCellText(std::string_view host, ProxyProtocol protocol, const ProxyLogin* login) {
    std::string text;
    if (protocol != ProxyProtocol::kNotGiven) {
        text.append(ProtocolName(protocol)).append("://");
    }
    if (login != nullptr) {
        text.append(login->user).append("@");
    }
    return text.append(host);
}

} // namespace pv::proxylist
