#pragma once

#include "server/http_head.h"

#include <string>
#include <string_view>

namespace pv::judge {

// The line a page of ours starts with, in the same form as the others, so that checks tell
// our judge from any page that merely quotes the form.
inline constexpr std::string_view kJudgeMarkerName = "PROXY_VERIFIER_JUDGE";
inline constexpr std::string_view kJudgeMarkerValue = "1";

// The judge's page for a request from `clientAddress`: the marker line, then REMOTE_ADDR,
// REMOTE_PORT, REQUEST_METHOD, REQUEST_URI, QUERY_STRING and SERVER_PROTOCOL, then each
// header as HTTP_<NAME> (upper case, any other byte than a letter or digit as '_'), one "NAME =
// value" line each, in the order received. Values are echoed byte for byte; none holds a line
// break.
std::string JudgeEchoPage(const server::RequestHead& request, std::string_view clientAddress,
                          unsigned clientPort);

// A header name as a judge line names it: HTTP_ and the name in upper case, any byte other
// than a letter or digit as '_'.
std::string EchoNameOf(std::string_view headerName);

} // namespace pv::judge
