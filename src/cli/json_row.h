#pragma once

#include "proxylist/proxy_protocol.h"
#include "proxylist/proxy_table.h"

#include <string>
#include <string_view>

namespace pv::cli {

// A UTF-8 text as a JSON string, quotes included.
std::string JsonString(std::string_view utf8);

// One row as a JSON object, on one line. No field holds a password: these lines go to logs
// and pipelines. `bareLines`: what the run checked rows without a protocol as.
std::string JsonRow(const proxylist::ProxyRow& row, proxylist::ProxyProtocol bareLines);

} // namespace pv::cli
