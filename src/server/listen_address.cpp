#include "server/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace pv::server {

namespace {

// An in6_addr is large enough for either family, so one buffer serves both the AF_INET and the
// AF_INET6 checks.
bool IsAddress(int family, const std::string& text) {
    in6_addr bytes{};
    return ::inet_pton(family, text.c_str(), &bytes) == 1;
}

} // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    ListenAddress listen;
    std::string_view port = text;
    if (!text.empty() && text.front() == '[') {
        // The bracketed form must be followed by a port: "[::1]" alone finds no "]:" and is
        // refused.
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        listen.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (!IsAddress(AF_INET6, listen.host)) {
            return std::nullopt;
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        listen.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!listen.host.empty() && !IsAddress(AF_INET, listen.host)) {
            return std::nullopt;
        }
    }
    // At most five digits keeps stoi from overflowing; "99999" passes here and is refused just
    // below.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos) {
        return std::nullopt;
    }
    const int number = std::stoi(std::string(port));
    if (number > 65535) {
        return std::nullopt;
    }
    listen.port = static_cast<std::uint16_t>(number);
    return listen;
}

std::string ListenHostText(const ListenAddress& listen) {
    if (listen.host.empty()) {
        return "*";
    }
    return listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host;
}

bool IsLoopback(const ListenAddress& listen) {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, listen.host.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    in_addr v4{};
    return ::inet_pton(AF_INET, listen.host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

} // namespace pv::server
