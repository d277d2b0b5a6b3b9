#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pv::text {

// Appends the byte as a "%XX" escape, in upper-case hexadecimal.
void AppendPercentEscape(std::string& text, char byte);

// Each "%XX" (two hexadecimal digits in either case) becomes its byte; a "%" without them
// stays as it is.
std::string DecodePercentEscapes(std::string_view text);

// The same for a part of a URL's query as forms write it: '+' is a space when `plusIsSpace`;
// nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> DecodeQueryEscapes(std::string_view text, bool plusIsSpace);

} // namespace pv::text
