#pragma once

#include "proxylist/proxy_line.h"
#include "proxylist/proxy_protocol.h"

#include <optional>
#include <string>
#include <string_view>

namespace pv::pool {

// A proxy as a pool knows it: what makes it one proxy (protocol, host, port and login) and
// the line that gives it back in its notation. Texts are as the list held them.
struct PoolProxy {
    proxylist::ProxyProtocol protocol = proxylist::ProxyProtocol::kNotGiven;
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string line; // the proxy in its notation, password included
    friend bool operator==(const PoolProxy&, const PoolProxy&) = default;
};

// What makes a proxy one proxy, in one text: protocol, host, port, user and password, each
// told with its length, so that no two proxies share it.
std::string PoolIdentity(const PoolProxy& proxy);

// A shared pool splits its proxies among this many buckets by their identity; a keeper of
// shard I of N checks the buckets whose number modulo N is I.
inline constexpr int kPoolBuckets = 256;
int PoolBucket(std::string_view identity);

struct PoolShard {
    int index = 0;
    int count = 1;
    bool Holds(int bucket) const { return bucket % count == index; }
};

// The proxy of one list line, read by the list's own rules; nothing for a line that gives no
// proxy a check could reach as it shows: no address, a login that cannot be read, an address
// that is not plain host:port.
std::optional<PoolProxy> PoolProxyOfLine(std::string_view line);
// The same for a line already read.
std::optional<PoolProxy> PoolProxyOf(const proxylist::ProxyAddress& address);

} // namespace pv::pool
