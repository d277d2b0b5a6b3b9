#pragma once

#include <string>
#include <string_view>

namespace pv::text {

// Appends the byte as a "%XX" escape, in upper-case hexadecimal.
void AppendPercentEscape(std::string& text, char byte);

// Each "%XX" (two hexadecimal digits in either case) becomes its byte; a "%" without them
// stays as it is.
std::string DecodePercentEscapes(std::string_view text);

} // namespace pv::text
