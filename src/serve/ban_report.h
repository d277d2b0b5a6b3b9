#pragma once

#include "pool/site_bans.h"

#include <nlohmann/json.hpp>
#include <string>

namespace pv::serve {

// A ban as lists and the API show it, one JSON object: the proxy as `proxy` names it (empty:
// null), its id, the host, since and until when (UTC), its place in its run, and why.
nlohmann::ordered_json SiteBanJson(const pool::SiteBan& ban, const std::string& proxy);

} // namespace pv::serve
