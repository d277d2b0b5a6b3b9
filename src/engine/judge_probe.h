#pragma once

#include "engine/run_state.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pv::engine {

// The query parameter that carries a request's token to a judge.
inline constexpr std::string_view kJudgeTokenName = "pvtoken";

// A fresh random token: 16 hexadecimal digits.
std::string NewJudgeToken();

// The URL with the token as one more query parameter, before any fragment.
std::string WithJudgeToken(std::string_view url, std::string_view token);

// Fetches the run's page directly, over IPv4 and over IPv6 at once, each with a token: a
// page that echoes its token as a judge answer makes the run a judge run, and the addresses
// it saw are the user's own. Waits at most the verify time-out, and never more than five
// seconds, so that a page that cannot be reached directly delays the run only that long.
RunJudge ProbeRunPage(const std::string& url, bool utfDecode, std::int32_t connectTimeoutMs,
                      std::int32_t verifyTimeoutMs);

} // namespace pv::engine
