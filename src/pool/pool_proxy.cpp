#include "pool/pool_proxy.h"

#include "proxylist/proxy_line.h"

namespace pv::pool {

std::optional<PoolProxy> PoolProxyOfLine(std::string_view line) {
    const std::optional<proxylist::ProxyAddress> address = proxylist::ParseProxyLine(line);
    return address ? PoolProxyOf(*address) : std::nullopt;
}

std::optional<PoolProxy> PoolProxyOf(const proxylist::ProxyAddress& address) {
    if (!address.unreadableLine.empty() || address.host.empty() || address.port.empty() ||
        !proxylist::IsPlainAuthority(address.host, address.port)) {
        return std::nullopt;
    }
    PoolProxy proxy;
    proxy.protocol = address.protocol;
    proxy.host = address.host;
    proxy.port = address.port;
    if (address.login) {
        proxy.user = address.login->user;
        proxy.password = address.login->password;
    }
    proxy.line = proxylist::ProxyText(address.host, address.port, address.protocol,
                                      address.login ? &*address.login : nullptr);
    return proxy;
}

} // namespace pv::pool
