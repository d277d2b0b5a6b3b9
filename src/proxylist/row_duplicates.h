#pragma once

#include "proxylist/proxy_line.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace pv::proxylist {

class ProxyTable;
struct RowFields;

// Two rows are the same proxy when protocol, host, port and login (user and password) are
// all the same, byte for byte.
std::string DuplicateKey(const RowFields& row);
std::string DuplicateKey(const ProxyAddress& proxy);

// The rows that repeat an earlier row of the table, in list order.
std::vector<int> DuplicateRows(const ProxyTable& table);

// The proxies of a list, for an import that skips those it already has.
class ProxyKeys {
public:
    // Starts with the table's rows.
    explicit ProxyKeys(const ProxyTable& table);
    // Adds the proxy; false when it was there already.
    bool Add(const ProxyAddress& proxy) { return keys_.insert(DuplicateKey(proxy)).second; }

private:
    std::unordered_set<std::string> keys_;
};

} // namespace pv::proxylist
