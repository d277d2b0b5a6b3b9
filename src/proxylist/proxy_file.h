#pragma once

#include <functional>
#include <string>

namespace pv::proxylist {

class ProxyTable;

// One of `count` parts of a list: the usable lines whose 0-based index among the usable
// lines, modulo `count`, is `index`. Copies given each part split a list without talking to
// each other. The whole list is part 0 of 1.
struct ListShard {
    int index = 0;
    int count = 1;
};

// Appends a row to the table for every usable line of the proxy list file at `path` that
// belongs to `shard`, running `afterEachRow` (when given) after each. False when the file
// cannot be opened.
bool AppendProxyFile(const std::string& path, ProxyTable& table,
                     const std::function<void()>& afterEachRow = {}, ListShard shard = {});

} // namespace pv::proxylist
