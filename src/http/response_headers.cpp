/*
 * Helpers for reading HTTP response headers: trimming a header's blanks, finding a named header's
 * value among raw "Name: value" lines, and taking the charset out of a Content-Type value.
 * HeaderValue trims both sides of the colon with TrimHeaderBlanks before it compares the name or
 * returns the value, and it returns the first match.
 */
#include "http/response_headers.h"

#include "text/ascii.h"

#include <algorithm>

namespace pv::http {

std::string_view TrimHeaderBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // Line ends are cut only at the back, so a line that still holds its trailing CR LF reads the
    // same as one without.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::string> HeaderValue(const std::vector<std::string>& lines,
                                       std::string_view name) {
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos &&
            text::EqualsIgnoringAsciiCase(TrimHeaderBlanks(std::string_view(line).substr(0, colon)),
                                          name)) {
            return std::string(TrimHeaderBlanks(std::string_view(line).substr(colon + 1)));
        }
    }
    return std::nullopt;
}

std::string CharsetOf(std::string_view contentType) {
    const std::string lower = text::AsciiLower(contentType);
    const std::size_t at = lower.find("charset=");
    if (at == std::string::npos) {
        return {};
    }
    // 8 is the length of "charset=". For "text/html; Charset=\"UTF-8\"; x=y" the rest is
    // "\"utf-8\"; x=y", which is cut at ';' to "\"utf-8\"" and then stripped of quotes to "utf-8".
    std::string charset = lower.substr(at + 8);
    charset = charset.substr(0, charset.find_first_of("; \t"));
    charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
    return charset;
}

} // namespace pv::http
