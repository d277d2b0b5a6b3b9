#pragma once

#include "proxylist/source_lines.h"

#include <string_view>

namespace pv::proxylist {

// Finds the proxies of a page that is no list: the address and port cells of its HTML tables'
// rows (with a protocol a cell of the row names), then every IPv4:port and [IPv6]:port in its
// text.
void ScanTextForProxies(std::string_view body, SourceLines& lines);

} // namespace pv::proxylist
