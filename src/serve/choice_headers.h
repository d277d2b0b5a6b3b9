#pragma once

#include "text/ascii.h"

#include <algorithm>
#include <string_view>

namespace pv::serve::gateway {

// The headers in which a plain request chooses its proxy (see client_choices.h), by the
// login's key each stands for. They are the gateway's: none goes on to the upstream.
struct ChoiceHeader {
    std::string_view key;
    std::string_view header;
};

inline constexpr ChoiceHeader kChoiceHeaders[] = {
    {"country", "X-Proxy-Country"},    {"profile", "X-Proxy-Profile"},
    {"protocol", "X-Proxy-Protocol"},  {"session", "X-Proxy-Session"},
    {"uptime", "X-Proxy-Uptime"},      {"delay", "X-Proxy-Delay"},
    {"banned", "X-Proxy-Banned-Host"},
};

inline bool IsChoiceHeader(std::string_view name) {
    return std::any_of(std::begin(kChoiceHeaders), std::end(kChoiceHeaders),
                       [name](const ChoiceHeader& choice) {
                           return text::EqualsIgnoringAsciiCase(name, choice.header);
                       });
}

} // namespace pv::serve::gateway
