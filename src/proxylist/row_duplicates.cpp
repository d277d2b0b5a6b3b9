/*
 * Turns a proxy into a byte-exact key of its protocol, host, port and login, and uses that key in
 * two ways. DuplicateRows walks the table in list order with a set of keys already seen and
 * reports each row whose key is in the set, so the first of equal rows is never reported.
 * ProxyKeys fills the same kind of set from the table, so that an import can test each new proxy
 * against the list and against the proxies it has added so far. Both DuplicateKey overloads go
 * through Key, so a row and a parsed address of the same proxy give the same key.
 */
#include "proxylist/row_duplicates.h"

#include "proxylist/proxy_table.h"

#include <algorithm>

namespace pv::proxylist {

namespace {

// The fields with their lengths first, so that no two different rows give the same key.
std::string Key(ProxyProtocol protocol, std::string_view host, std::string_view port, bool hasLogin,
                std::string_view user, std::string_view password) {
    // Example: protocol value 1, host "a", port "80", no login gives "1-" + "1:a" + "2:80" + "0:"
    // + "0:" = "1-1:a2:800:0:". The length prefixes keep host "ab" with port "c" apart from host
    // "a" with port "bc".
    std::string key;
    key.reserve(host.size() + port.size() + user.size() + password.size() + 24);
    key += static_cast<char>('0' + static_cast<int>(protocol));
    // Separates a row with no login from a row whose login has an empty user and password.
    key += hasLogin ? 'L' : '-';
    for (const std::string_view field : {host, port, user, password}) {
        key += std::to_string(field.size());
        key += ':';
        key += field;
    }
    return key;
}

} // namespace

std::string DuplicateKey(const RowFields& row) {
    return Key(row.protocol, row.host, row.port, row.hasLogin, row.user, row.password);
}

std::string DuplicateKey(const ProxyAddress& proxy) {
    return proxy.login ? Key(proxy.protocol, proxy.host, proxy.port, true, proxy.login->user,
                             proxy.login->password)
                       : Key(proxy.protocol, proxy.host, proxy.port, false, {}, {});
}

std::vector<int> DuplicateRows(const ProxyTable& table) {
    std::unordered_set<std::string> seen;
    std::vector<int> duplicates;
    table.VisitAllRows([&](int row, const RowFields& fields) {
        // insert reports false in .second when the key was already in the set.
        if (!seen.insert(DuplicateKey(fields)).second) {
            duplicates.push_back(row);
        }
    });
    return duplicates;
}

ProxyKeys::ProxyKeys(const ProxyTable& table) {
    table.VisitAllRows(
        [this](int, const RowFields& fields) { keys_.insert(DuplicateKey(fields)); });
}

} // namespace pv::proxylist
