/*
 * Converts bytes to and from %XX escapes: AppendPercentEscape writes a byte as two upper-case hex
 * digits, and both decoders turn a % followed by two hex digits back into one byte through
 * HexValue.
 */
#include "text/percent_escapes.h"

namespace pv::text {

namespace {

// Either letter case is accepted; -1 marks a non-hex character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

void AppendPercentEscape(std::string& text, char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto value = static_cast<unsigned char>(byte);
    text += '%';
    // High nibble first: byte 0x2F gives %2F.
    text += kHex[value >> 4];
    text += kHex[value & 0x0F];
}

std::string DecodePercentEscapes(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A % without two hex digits after it, such as %zz or a trailing %4, is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

} // namespace pv::text

namespace pv::text {

std::optional<std::string> DecodeQueryEscapes(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += plusIsSpace && text[i] == '+' ? ' ' : text[i];
            continue;
        }
        const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        // Unlike DecodePercentEscapes, one malformed escape fails the whole text; a decoded %2B
        // stays a plus sign even with plusIsSpace.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

} // namespace pv::text
