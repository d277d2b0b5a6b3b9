#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv::judge {

// What a judge page says it saw of a request.
struct JudgeAnswer {
    // The address the request came from: the proxy's exit address. Canonical.
    std::string exitAddress;
    // Other addresses the judge names as the request's origin (a JSON "origin" of
    // "client, proxy" lists the forwarded ones first). Canonical.
    std::vector<std::string> forwardedAddresses;
    // The request headers the judge saw, named as a judge line names them without the
    // HTTP_ prefix ("X-Forwarded-For" is X_FORWARDED_FOR), in the order given.
    std::vector<std::pair<std::string, std::string>> headers;
    bool ours = false; // the page carries our judge's marker line
};

// Reads a page as a judge's answer: either lines of "NAME = value" (a line each, among any
// other lines, as PHP judges print them) with a REMOTE_ADDR line holding an address, or a
// JSON object with an "origin" field and optionally a "headers" object (as httpbin-like
// echo services give). Nothing for any other page.
std::optional<JudgeAnswer> ReadJudgeAnswer(std::string_view page);

} // namespace pv::judge
