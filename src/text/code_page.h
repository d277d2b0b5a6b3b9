#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pv::text {

// Conversions between the program's texts (code page 936 bytes) and Unicode. None of them
// fails or throws on bad input:
// - a malformed UTF-8 or UTF-16 sequence, and a byte sequence that code page 936 does not
//   define, becomes U+FFFD;
// - a character that code page 936 lacks (U+FFFD among them) becomes "?".
// Zero bytes and zero characters are converted like any other character.

std::string Utf8ToCp936(std::string_view utf8);
// The same, converting at most about `blockBytes` of the input at a time (Utf8ToCp936 uses
// kUtf8BlockBytes); the result never depends on the block size.
std::string Utf8ToCp936InBlocks(std::string_view utf8, std::size_t blockBytes);
inline constexpr std::size_t kUtf8BlockBytes = 64 * 1024;
std::string Cp936ToUtf8(std::string_view cp936);
std::u16string Cp936ToUtf16(std::string_view cp936);
std::string Utf16ToCp936(std::u16string_view utf16);

// Bytes in the named character set (a MIME charset name such as "utf-8", "iso-8859-1",
// "big5", "shift_jis" or "utf-16", any letter case) as code page 936: the GBK family
// ("gbk", "gb2312", "gb18030", "cp936", ...) as they are, every other set converted. Nothing
// when the name is not one the system can convert from.
std::optional<std::string> CharsetToCp936(std::string_view charset, std::string_view bytes);

} // namespace pv::text
