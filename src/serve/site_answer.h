#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a site's answer through an upstream says about that upstream there.
namespace pv::serve::site_answer {

// The most of an answer's body looked into for a ban's text, and held back from the client
// meanwhile.
inline constexpr std::size_t kMostBodyLooked = 64 * 1024;

// Which answers ban the upstream that carried them at the site.
struct BanRules {
    std::vector<int> statuses{403, 429};
    std::vector<std::string> patterns; // plain texts of the body; none by default
};

// Why an answer of `status` whose body begins with `body` bans its upstream at the site:
// "answered 429", "its answer holds \"captcha\""; empty when it does not.
std::string BanReasonOf(int status, std::string_view body, const BanRules& rules);

// The start of an answer's body as a ban's text is looked for in it: unchunked and, when
// the site compressed it with gzip or deflate, inflated, at most kMostBodyLooked bytes.
// `answer` holds the head and the body's bytes that arrived; `ended` says the upstream
// closed after them. Nothing while more bytes are needed: the body has not ended and less
// than kMostBodyLooked of it arrived.
std::optional<std::string> BodyToLookInto(std::string_view answer, bool headRequest, bool ended);

// The value of an answer head's header `name` (any letter case), blanks trimmed; nothing
// when it has none.
std::optional<std::string> AnswerHeader(std::string_view head, std::string_view name);

} // namespace pv::serve::site_answer
