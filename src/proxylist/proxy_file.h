#pragma once

#include <functional>
#include <string>

namespace pv::proxylist {

class ProxyTable;

// Appends a row to the table for every usable line of the proxy list file at `path`, running
// `afterEachRow` (when given) after each. False when the file cannot be opened.
bool AppendProxyFile(const std::string& path, ProxyTable& table,
                     const std::function<void()>& afterEachRow = {});

} // namespace pv::proxylist
