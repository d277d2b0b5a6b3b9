/*
 * Turns list lines into the pool's proxies and gives each a stable identity text and bucket.
 * PoolProxyOfLine reads a line and hands the address to PoolProxyOf, which keeps only plain
 * host:port addresses. PoolIdentity then gives the text that PoolBucket hashes into a bucket from
 * 0 to 255.
 */
#include "pool/pool_proxy.h"

#include "proxylist/proxy_line.h"

#include <cstdint>

namespace pv::pool {

std::string PoolIdentity(const PoolProxy& proxy) {
    std::string identity = std::to_string(static_cast<int>(proxy.protocol));
    // Each part is prefixed by its length, so a colon or space inside a part cannot shift where
    // the next one begins: protocol value 1, host a.b, port 80 and no login give "1 3:a.b 2:80 0:
    // 0:".
    for (const std::string* part : {&proxy.host, &proxy.port, &proxy.user, &proxy.password}) {
        identity += ' ';
        identity += std::to_string(part->size());
        identity += ':';
        identity += *part;
    }
    return identity;
}

int PoolBucket(std::string_view identity) {
    // FNV-1a: the same bucket on every machine and in every build.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : identity) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return static_cast<int>(hash % kPoolBuckets);
}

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
