#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace pv::shell::qt {

// The program's texts are code page 936 bytes; Qt's are UTF-16. A character that code page
// 936 lacks becomes "?" on the way back.
QString ToQString(std::string_view cp936);
std::string FromQString(const QString& text);

} // namespace pv::shell::qt
