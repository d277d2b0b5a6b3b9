#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv::pool {

// A site a pool's proxies are checked for beside the main check: its own page, what its
// answer must and must not hold, and how often.
struct CheckProfile {
    struct StatusRange {
        int first = 200;
        int last = 299;
        friend bool operator==(const StatusRange&, const StatusRange&) = default;
    };

    std::string name; // [a-z0-9_-]{1,32}
    std::string url;  // http:// or https://
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string feature; // UTF-8, as the file gives it; empty: none asked
    bool utf8 = true;    // the page is decoded from UTF-8 before the search, as a run's
    std::vector<StatusRange> statuses{{200, 299}};
    std::vector<std::string> mustNot; // texts whose presence fails the check
    std::optional<std::int64_t> maxDelayMs;
    std::optional<std::int64_t> everyMs; // none: the keeper's interval

    bool AcceptsStatus(int status) const;
    friend bool operator==(const CheckProfile&, const CheckProfile&) = default;
};

// Why an answer to a profile's check fails it: a status the profile does not take ("answered
// 403"), a page without its feature, a page that holds a text of must_not, a delay past
// max_delay_ms; empty when it passes. `body` is the answer's body as it came: it is decoded
// from UTF-8 (unless the profile says utf8: false) and searched by the run's rule, the
// profile's texts taken from UTF-8 into the same code page.
std::string ProfileFailure(const CheckProfile& profile, int status, std::string_view body,
                           std::int64_t delayMs);

// Reads a profiles file: a JSON array of objects, each with "name" and "url" and maybe
// "feature", "utf8", "status" (codes, or ranges as "200-299"), "must_not", "max_delay_ms",
// "every" ("30m", "90s", "1h"), "method" (GET, HEAD or POST) and "headers" (an object).
// Nothing, with `error` set to the line and what is wrong ("line 4: unknown field 'colour'"),
// for a file that is no such array, a field it does not know or cannot take, a duplicate name
// or a name that is not 1 to 32 of a-z, 0-9, '_' and '-'.
std::optional<std::vector<CheckProfile>> ReadCheckProfiles(std::string_view text,
                                                           std::string& error);

// The same for the file at `path`; `error` begins with the path.
std::optional<std::vector<CheckProfile>> LoadCheckProfiles(const std::string& path,
                                                           std::string& error);

} // namespace pv::pool
