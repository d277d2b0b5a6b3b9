#pragma once

#include <string_view>

namespace pv::server {

// A field of an HTTP head or of a line of text without the blanks around it: spaces, tabs,
// and the carriage return a line may end with.
inline std::string_view TrimHttpBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace pv::server
