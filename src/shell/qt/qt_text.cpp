/*
 * Converts text between the program's code page 936 bytes and Qt's UTF-16 strings in both
 * directions, with a shortcut when the bytes are plain ASCII.
 */
#include "shell/qt/qt_text.h"

#include "text/code_page.h"

namespace pv::shell::qt {

namespace {

bool IsAscii(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

QString ToQString(std::string_view cp936) {
    // Most cells (numbers, addresses, delays) are plain ASCII, which both encodings share.
    if (IsAscii(cp936)) {
        // Bytes below 0x80 read as Latin-1 give the same characters, so the code page conversion
        // is skipped.
        return QString::fromLatin1(cp936.data(), static_cast<qsizetype>(cp936.size()));
    }
    const std::u16string utf16 = text::Cp936ToUtf16(cp936);
    return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

std::string FromQString(const QString& text) {
    // The QString's UTF-16 code units are passed as a char16_t view whose length is counted in
    // units, not characters.
    return text::Utf16ToCp936(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                  static_cast<std::size_t>(text.size())));
}

} // namespace pv::shell::qt
