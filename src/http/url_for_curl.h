#pragma once

#include <string>
#include <string_view>

namespace pv::http {

// The URL as libcurl takes it: the program's code page 936 text in UTF-8, with every byte
// that may not stand in a URL (controls, blanks, quotes, angle and curly brackets, "\", "^",
// "`", "|", DEL and every byte of a character outside ASCII) written as a %XX escape, as a
// browser sends it. Escapes already present, and every other "%", stay as they are.
std::string UrlForCurl(std::string_view cp936);

} // namespace pv::http
