/*
 * Works out when a proxy's next ban at a site ends, doubling along a run of bans, and brings host
 * names into the one form bans are stored under.
 */
#include "pool/site_bans.h"

#include <algorithm>

namespace pv::pool {

NextBan NextBanOf(int before, std::int64_t lastUntilMs, std::int64_t atMs,
                  const BanSettings& settings) {
    const int inARow = before > 0 && atMs - lastUntilMs <= kBanRunKeptMs ? before + 1 : 1;
    // Flooring at 1 ms lets doubling grow. The loop stops once mostMs is reached. Example: 5 min,
    // third in a row: 5, 10, 20 min.
    std::int64_t lasts = std::max<std::int64_t>(settings.banForMs, 1);
    for (int doubled = 1; doubled < inARow && lasts < settings.mostMs; ++doubled) {
        lasts *= 2;
    }
    return NextBan{.untilMs = atMs + std::min(lasts, settings.mostMs), .inARow = inARow};
}

std::string SiteHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    while (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    std::string kept(host);
    for (char& c : kept) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return kept;
}

} // namespace pv::pool
