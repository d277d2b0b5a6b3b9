#pragma once

#include <string>
#include <string_view>

namespace pv::server {

// "Bad Request" and the like for the statuses our servers send.
std::string_view ReasonPhrase(int status);

// A whole answer that closes the connection: status line, the type and length of `body`,
// no caching, `extraHeaders` (each line ending in CRLF), the body.
std::string HttpAnswer(int status, std::string_view contentType, std::string_view body,
                       std::string_view extraHeaders = {});

} // namespace pv::server
