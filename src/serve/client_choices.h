#pragma once

#include "serve/choice_headers.h"
#include "serve/live_set.h"
#include "server/http_head.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// What a gateway's client chooses of the proxy that carries it: in its login, as the managers
// of proxy networks take it ("USER-country-us-session-abc-protocol-socks5"), and in headers
// of a plain request ("X-Proxy-Country: us").
namespace pv::serve::gateway {

struct ClientChoices {
    std::string login;   // the user a login file must know; empty: none given
    std::string session; // sticky: one proxy until it fails or the session's time passes
    LiveFilter filter;   // country, protocol, uptime over a day, median delay
    std::string profile;
    std::string bannedHost; // a host that banned the session's proxy (as SiteHost gives it)
};

// Reads a login's user name: USER, then "-KEY-VALUE" pairs in any order, each key once.
// Keys: country (two letters), profile, protocol, session, uptime (least % over a day), delay
// (most median ms), banned (a host). A session or profile runs to the next key, so that it may
// hold '-'; any other value is one word. USER is the longest user of `logins` the name begins
// with; without logins, any first word (or none, when the name begins with a key). The reason
// for a refusal when a key is unknown or a value bad.
// A profile must be one of `profiles`; banned needs a session.
std::variant<ClientChoices, std::string>
ReadLoginChoices(std::string_view user,
                 const std::vector<std::pair<std::string, std::string>>& logins,
                 const std::vector<std::string>& profiles);

// Adds what a plain request's headers choose (X-Proxy-Country, X-Proxy-Profile,
// X-Proxy-Protocol, X-Proxy-Session, X-Proxy-Uptime, X-Proxy-Delay, X-Proxy-Banned-Host) where
// the login chose nothing; the reason for a refusal when one is bad.
std::optional<std::string> AddHeaderChoices(const server::RequestHead& request,
                                            ClientChoices& choices,
                                            const std::vector<std::string>& profiles);

} // namespace pv::serve::gateway
