#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::http {

// A header line or value without the blanks, tabs and line ends around it.
std::string_view TrimHeaderBlanks(std::string_view text);

// The value of the first of `lines` ("Name: value") with that name, compared without case.
std::optional<std::string> HeaderValue(const std::vector<std::string>& lines,
                                       std::string_view name);

// The charset parameter of a Content-Type value, lower-cased; empty when there is none.
std::string CharsetOf(std::string_view contentType);

} // namespace pv::http
