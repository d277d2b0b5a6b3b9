#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv::serve {

// A request target split into its path and its query's parameters, each decoded ("%41" and
// "+" as in a form); nothing for a target whose escapes cannot be read.
struct RequestTarget {
    std::string path;
    std::vector<std::pair<std::string, std::string>> parameters;

    // The last value given for `name`; nothing when it was not given.
    std::optional<std::string> Parameter(std::string_view name) const;
};

std::optional<RequestTarget> ReadRequestTarget(std::string_view target);

} // namespace pv::serve
