#pragma once

#include "proxylist/proxy_protocol.h"
#include "proxylist/proxy_table.h"

#include <string>
#include <string_view>

namespace pv::cli {

// One row as a JSON object, on one line. No field holds a password: these lines go to logs
// and pipelines. `bareLines`: what the run checked rows without a protocol as.
std::string JsonRow(const proxylist::ProxyRow& row, proxylist::ProxyProtocol bareLines);

} // namespace pv::cli
