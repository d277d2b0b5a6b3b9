/*
 * Turns the program's code page 936 text into a URL that libcurl accepts: the text is converted to
 * UTF-8, and then each byte outside the allowed set is percent-escaped on its own.
 */
#include "http/url_for_curl.h"

#include "text/code_page.h"
#include "text/percent_escapes.h"

#include <string_view>

namespace pv::http {

namespace {

// Unreserved and reserved characters of RFC 3986, and "%", which starts an escape.
bool MayStandInUrl(unsigned char byte) {
    static constexpr std::string_view kPunctuation = "-._~:/?#[]@!$&'()*+,;=%";
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') ||
           kPunctuation.find(static_cast<char>(byte)) != std::string_view::npos;
}

} // namespace

std::string UrlForCurl(std::string_view cp936) {
    std::string url;
    // Every byte of a multi-byte UTF-8 character is above 0x7F, so each one gets its own escape.
    for (const char c : text::Cp936ToUtf8(cp936)) {
        if (MayStandInUrl(static_cast<unsigned char>(c))) {
            url += c;
        } else {
            text::AppendPercentEscape(url, c);
        }
    }
    return url;
}

} // namespace pv::http
