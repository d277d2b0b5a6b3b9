#include "proxylist/proxy_protocol.h"

#include "text/ascii.h"

#include <array>
#include <utility>

namespace pv::proxylist {

namespace {

constexpr std::array<std::pair<ProxyProtocol, std::string_view>, 6> kSchemes{{
    {ProxyProtocol::kHttp, "http"},
    {ProxyProtocol::kHttps, "https"},
    {ProxyProtocol::kSocks4, "socks4"},
    {ProxyProtocol::kSocks4a, "socks4a"},
    {ProxyProtocol::kSocks5, "socks5"},
    {ProxyProtocol::kSocks5h, "socks5h"},
}};

} // namespace

std::string_view ProtocolName(ProxyProtocol protocol) {
    for (const auto& [each, name] : kSchemes) {
        if (each == protocol) {
            return name;
        }
    }
    return {};
}

std::optional<ProxyProtocol> ProtocolNamed(std::string_view name) {
    for (const auto& [each, scheme] : kSchemes) {
        if (text::EqualsIgnoringAsciiCase(name, scheme)) {
            return each;
        }
    }
    return std::nullopt;
}

} // namespace pv::proxylist
