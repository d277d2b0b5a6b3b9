// Cookie reading over any header text and any cookie name. The first input byte sets how many
// of the following bytes form the name.
#include "fuzz_support.h"
#include "http/cookies.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using pv::fuzz::NaiveFindAtCharacterStart;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) {
        return 0;
    }
    const std::size_t nameLength = std::min<std::size_t>(data[0] % 16, input.size() - 1);
    const std::string_view name = input.substr(1, nameLength);
    const std::string_view headers = input.substr(1 + nameLength);

    // A value is what stood between the name's "=" and a ";" in the headers, and holds no ";".
    const std::string value = pv::http::CookieFromHeaders(headers, name);
    if (!value.empty()) {
        PV_FUZZ_CHECK(NaiveFindAtCharacterStart(value, ";") == std::string_view::npos);
        const std::string wrapped = std::string(name) + "=" + value + ";";
        PV_FUZZ_CHECK(headers.find(wrapped) != std::string_view::npos);
    }

    // Every line given back is a Set-Cookie line of the headers, which are split at every
    // CR LF, even one whose CR is the second byte of a character.
    const std::string lines = pv::http::SetCookieLines(headers);
    PV_FUZZ_CHECK(lines.size() <= headers.size() + 2);
    std::string_view rest = lines;
    while (!rest.empty()) {
        PV_FUZZ_CHECK(rest.starts_with("Set-Cookie:"));
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        PV_FUZZ_CHECK(headers.find(line) != std::string_view::npos);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    }
    return 0;
}
