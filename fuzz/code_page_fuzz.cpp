// Code page conversions and the UTF-8 decoding of response bodies over any bytes: none may
// fail, each must give well-formed output, and the UTF-8 and UTF-16 routes must agree.
#include "fuzz_support.h"
#include "http/response_decoding.h"
#include "text/code_page.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace pv;

bool IsWellFormedUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool IsWellFormedUtf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The bytes as a code page 936 text.
    const std::string utf8 = text::Cp936ToUtf8(bytes);
    const std::u16string utf16 = text::Cp936ToUtf16(bytes);
    PV_FUZZ_CHECK(IsWellFormedUtf8(utf8));
    PV_FUZZ_CHECK(IsWellFormedUtf16(utf16));
    PV_FUZZ_CHECK(text::Utf8ToCp936(utf8) == text::Utf16ToCp936(utf16));

    // The bytes as UTF-8 from a peer: whatever they hold, the text they give is stable.
    const std::string cp936 = text::Utf8ToCp936(bytes);
    PV_FUZZ_CHECK(text::Utf8ToCp936(text::Cp936ToUtf8(cp936)) == cp936);

    // The bytes as UTF-16 code units, lone surrogates and all.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    const std::string fromUnits = text::Utf16ToCp936(units);
    PV_FUZZ_CHECK(text::Utf16ToCp936(text::Cp936ToUtf16(fromUnits)) == fromUnits);

    // A response body: decoded up to its first zero byte, and never holding one.
    const std::string decoded = http::DecodeUtf8(bytes);
    PV_FUZZ_CHECK(decoded.find('\0') == std::string::npos);
    PV_FUZZ_CHECK(decoded == text::Utf8ToCp936(http::TextUpToZero(bytes)));
    return 0;
}
