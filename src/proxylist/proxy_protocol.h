#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pv::proxylist {

// The protocol a proxy speaks, as its line names it. A line without a scheme gives none: the
// run decides what such a proxy is tried as.
enum class ProxyProtocol : std::uint8_t {
    kNotGiven,
    kHttp,
    kHttps,   // TLS to the proxy itself
    kSocks4,  // the page's host resolved here
    kSocks4a, // the page's host resolved by the proxy
    kSocks5,
    kSocks5h, // the page's host resolved by the proxy
};

// The scheme, in lower case: "http", "https", "socks4", "socks4a", "socks5", "socks5h"; the
// empty text for kNotGiven.
std::string_view ProtocolName(ProxyProtocol protocol);
// The protocol of a scheme in any letter case; nothing for another text.
std::optional<ProxyProtocol> ProtocolNamed(std::string_view name);

} // namespace pv::proxylist
