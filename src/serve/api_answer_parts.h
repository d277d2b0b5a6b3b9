#pragma once

#include "serve/api_answers.h"
#include "serve/http_query.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the API's answers share, path by path.
namespace pv::serve::api_parts {

std::string Dump(const nlohmann::ordered_json& json);
// A refusal with its JSON error.
ApiAnswer Refused(int status, std::string_view message);
ApiAnswer JsonAnswer(int status, const nlohmann::ordered_json& json);
// A host a client names, as bans are kept under it; nothing for a text that is no host.
std::optional<std::string> SiteOf(const std::string& text);

// GET /bans?host=
ApiAnswer BansAnswer(const RequestTarget& target, const ApiContext& context);
// POST /report with a host: a client's word on what a site did with a request through
// `proxy`. `json` holds a string "host" and maybe a boolean "banned".
ApiAnswer ReportBanAnswer(const nlohmann::ordered_json& json, const LiveProxy& proxy,
                          const ApiContext& context);

// Proxies by state, {"new": N, "live": N, "dead": N, "retired": N}.
nlohmann::ordered_json StatesJson(const std::array<int, 4>& states);
// The busiest upstreams as /stats?upstreams=1 gives them.
nlohmann::ordered_json UpstreamsJson(const std::vector<pool::TrafficRecord>& top);
// GET /dashboard/data: the week's states, the live proxies' uptime and delay, the hosts that
// ban the most proxies, and the gateway's last hour (null without a gateway).
ApiAnswer DashboardData(const ApiContext& context);

} // namespace pv::serve::api_parts
