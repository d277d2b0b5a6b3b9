#include "serve/http_query.h"

#include "text/percent_escapes.h"

namespace pv::serve {

std::optional<std::string> RequestTarget::Parameter(std::string_view name) const {
    // Searched from the back, so a repeated name gives its last value: "?a=1&a=2" gives "2".
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
        if (it->first == name) {
            return it->second;
        }
    }
    return std::nullopt;
}

std::optional<RequestTarget> ReadRequestTarget(std::string_view target) {
    // Only the first '?' splits; later ones belong to the query.
    const std::size_t question = target.find('?');
    RequestTarget read;
    // Any path escape that cannot be decoded makes the whole target unreadable.
    std::optional<std::string> path = text::DecodeQueryEscapes(target.substr(0, question), false);
    if (!path) {
        return std::nullopt;
    }
    read.path = std::move(*path);
    if (question == std::string_view::npos) {
        return read;
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pairs, as from "&&" or a trailing '&', are skipped.
        if (pair.empty()) {
            continue;
        }
        const std::size_t equals = pair.find('=');
        std::optional<std::string> name = text::DecodeQueryEscapes(pair.substr(0, equals), true);
        // A name without '=' gets an empty value, e.g. "?flag" gives ("flag", ""); duplicate names
        // are all kept in order.
        std::optional<std::string> value = text::DecodeQueryEscapes(
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
        if (!name || !value) {
            return std::nullopt;
        }
        read.parameters.emplace_back(std::move(*name), std::move(*value));
    }
    return read;
}

} // namespace pv::serve
