#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pv::pool {

// What a site did with a request a proxy carried to it: banned the proxy there (a status, a
// text of its answer, a client's word) or answered it. Kept per (proxy, site), apart from the
// proxy's own verdict: a site's ban is no failure of the proxy.
struct SiteResult {
    std::int64_t id = 0;
    std::string host; // as SiteHost gives it
    std::int64_t atMs = 0;
    bool banned = false;
    std::string reason; // of a ban: "answered 429", "reported by a client", ...
};

// How long a ban lasts: `banForMs` for the first of a run, twice as long for each ban of the
// same pair in a row, at most `mostMs`.
struct BanSettings {
    std::int64_t banForMs = 5 * 60 * 1000;
    std::int64_t mostMs = 24 * 60 * 60 * 1000;
};

// A pair that is banned now, or whose run of bans is still remembered.
struct SiteBan {
    std::int64_t id = 0;
    std::string host;
    std::int64_t sinceMs = 0; // the last ban
    std::int64_t untilMs = 0;
    int inARow = 0;
    std::string reason;
};

// A run of bans is forgotten this long after its last one ended with no new one: a ban
// after that starts a run anew.
inline constexpr std::int64_t kBanRunKeptMs = 24 * 60 * 60 * 1000;

// The ban a pair gets at `atMs` after `before` bans in a row whose last ended at
// `lastUntilMs`: its end, and its place in the run.
struct NextBan {
    std::int64_t untilMs = 0;
    int inARow = 0;
};
NextBan NextBanOf(int before, std::int64_t lastUntilMs, std::int64_t atMs,
                  const BanSettings& settings);

// A host as bans are kept under it: its letters in lower case, without a final dot, an IPv6
// address without brackets. Empty for a text that names no host.
std::string SiteHost(std::string_view host);

} // namespace pv::pool
