/*
 * Grades how well a proxy hides the user, from what a judge page reports, and maps the levels to
 * and from their names. JudgeAnonymity checks the exit address first. Only when headers can reach
 * the judge does it then check the forwarded addresses and every header value for the user's
 * addresses. Last, it asks whether a forwarded address or a proxy header showed the proxy.
 */
#include "judge/anonymity.h"

#include "judge/ip_address.h"

#include <algorithm>

namespace pv::judge {

namespace {

// Headers that proxies add, named as JudgeAnswer names them: any of them shows the judge
// that a proxy stood between.
constexpr std::string_view kProxyHeaders[] = {
    "VIA",
    "FORWARDED",
    "X_FORWARDED_FOR",
    "X_FORWARDED",
    "FORWARDED_FOR",
    "FORWARDED_FOR_IP",
    "X_FORWARDED_HOST",
    "X_FORWARDED_SERVER",
    "X_REAL_IP",
    "CLIENT_IP",
    "X_CLIENT_IP",
    "X_CLUSTER_CLIENT_IP",
    "X_PROXY_ID",
    "PROXY_CONNECTION",
    "PROXY_AGENT",
    "X_BLUECOAT_VIA",
    "X_ORIGINATING_IP",
    "X_TINYPROXY",
    "XROXY_CONNECTION",
    "PROXY_AUTHORIZATION",
};

// Headers that name the judge itself, not where the request came from: a judge on the
// user's own machine would otherwise find the user's address in them.
constexpr std::string_view kJudgeHeaders[] = {"HOST", "REFERER", "ORIGIN"};

} // namespace

std::string_view AnonymityName(Anonymity level) {
    switch (level) {
    case Anonymity::kTransparent:
        return "transparent";
    case Anonymity::kAnonymous:
        return "anonymous";
    case Anonymity::kElite:
        return "elite";
    case Anonymity::kNotKnown:
        break;
    }
    return {};
}

// kNotKnown is left out of the loop, so no text maps to it.
std::optional<Anonymity> AnonymityNamed(std::string_view name) {
    for (const Anonymity level :
         {Anonymity::kTransparent, Anonymity::kAnonymous, Anonymity::kElite}) {
        if (name == AnonymityName(level)) {
            return level;
        }
    }
    return std::nullopt;
}

bool HidesAtLeast(Anonymity level, Anonymity minimum) {
    // Relies on the enum's order from least to most hidden: kElite >= kAnonymous holds, and
    // kTransparent >= kAnonymous does not.
    return level != Anonymity::kNotKnown && level >= minimum;
}

Anonymity JudgeAnonymity(const JudgeAnswer& answer, std::span<const std::string> ownAddresses,
                         bool headersReachJudge) {
    // Without the user's own addresses nothing can be matched, so the level stays unknown.
    if (ownAddresses.empty()) {
        return Anonymity::kNotKnown;
    }
    const auto isOwn = [&](const std::string& address) {
        return std::find(ownAddresses.begin(), ownAddresses.end(), address) != ownAddresses.end();
    };
    if (isOwn(answer.exitAddress)) {
        return Anonymity::kTransparent;
    }
    // When headers cannot reach the judge, the headers cannot show the proxy, so an exit address
    // other than the user's is enough for elite.
    if (!headersReachJudge) {
        return Anonymity::kElite;
    }
    if (std::any_of(answer.forwardedAddresses.begin(), answer.forwardedAddresses.end(), isOwn)) {
        return Anonymity::kTransparent;
    }
    bool proxyShown = !answer.forwardedAddresses.empty();
    // Every header value except the judge's own host headers is scanned for the user's address, so
    // a leak in a header outside kProxyHeaders still counts as transparent.
    for (const auto& [name, value] : answer.headers) {
        if (std::find(std::begin(kJudgeHeaders), std::end(kJudgeHeaders), name) !=
            std::end(kJudgeHeaders)) {
            continue;
        }
        const std::vector<std::string> addresses = AddressesIn(value);
        if (std::any_of(addresses.begin(), addresses.end(), isOwn)) {
            return Anonymity::kTransparent;
        }
        // Once a forwarded address or a proxy header has shown the proxy, the result can only be
        // anonymous, or transparent if a later header leaks the user.
        proxyShown = proxyShown || std::find(std::begin(kProxyHeaders), std::end(kProxyHeaders),
                                             name) != std::end(kProxyHeaders);
    }
    return proxyShown ? Anonymity::kAnonymous : Anonymity::kElite;
}

} // namespace pv::judge
