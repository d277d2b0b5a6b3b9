/*
 * Reads a gateway client's proxy choices from two places: the proxy login's user name, split on
 * '-' into key and value words, and the X-Proxy-* headers. The key table is built at compile time
 * from kChoiceHeaders, so each key's word and header come from one list. Choose checks a value and
 * writes it into ClientChoices. Chosen tells whether a key is already set, so a key may appear
 * only once in the name, and headers fill only the keys the name left unset. Both paths end by
 * refusing banned without session.
 */
#include "serve/client_choices.h"

#include "pool/site_bans.h"
#include "serve/choice_headers.h"
#include "serve/gateway_requests.h"
#include "serve/http_exchange.h"
#include "text/ascii.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace pv::serve::gateway {

namespace {

enum class Key { kCountry, kProfile, kProtocol, kSession, kUptime, kDelay, kBanned };

struct KeyName {
    Key key;
    std::string_view word;
    std::string_view header;
};

// In the order of kChoiceHeaders.
constexpr Key kKeyOrder[] = {Key::kCountry, Key::kProfile, Key::kProtocol, Key::kSession,
                             Key::kUptime,  Key::kDelay,   Key::kBanned};
// The assert catches a difference in count between the two lists, not a difference in order.
static_assert(std::size(kKeyOrder) == std::size(kChoiceHeaders));

constexpr std::array<KeyName, std::size(kKeyOrder)> Keys() {
    std::array<KeyName, std::size(kKeyOrder)> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = KeyName{kKeyOrder[i], kChoiceHeaders[i].key, kChoiceHeaders[i].header};
    }
    return keys;
}

constexpr std::array<KeyName, std::size(kKeyOrder)> kKeys = Keys();

// The match is exact and case-sensitive; any other word gives nullptr.
const KeyName* KeyOf(std::string_view word) {
    const auto found = std::find_if(kKeys.begin(), kKeys.end(),
                                    [word](const KeyName& key) { return key.word == word; });
    return found == kKeys.end() ? nullptr : &*found;
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr std::string_view kNeedsSession =
    "banned: names the host that banned the proxy of a session; it needs a session";

// The values of session and profile may hold '-'. They run over the following words up to the next
// word that is a key: "session-ab-cd-country-us" gives the session "ab-cd".
bool RunsToNextKey(Key key) {
    return key == Key::kSession || key == Key::kProfile;
}

// Whether `key` was chosen already.
bool Chosen(const ClientChoices& choices, Key key) {
    switch (key) {
    case Key::kCountry:
        return !choices.filter.country.empty();
    case Key::kProfile:
        return !choices.profile.empty();
    case Key::kProtocol:
        return choices.filter.protocol.has_value();
    case Key::kSession:
        return !choices.session.empty();
    case Key::kUptime:
        return choices.filter.minUptimePercent.has_value();
    case Key::kDelay:
        return choices.filter.maxDelayMedianMs.has_value();
    case Key::kBanned:
        return !choices.bannedHost.empty();
    }
    return false;
}

// Sets a choice from its value; the reason when the value is bad.
std::optional<std::string> Choose(ClientChoices& choices, Key key, std::string_view value,
                                  const std::vector<std::string>& profiles) {
    const auto bad = [](std::string_view word, std::string_view what) {
        return std::string(word) + ": " + std::string(what);
    };
    switch (key) {
    case Key::kCountry:
        // Only two ASCII letters are checked, not whether the code exists; the case is kept as
        // given.
        if (value.size() != 2 || !IsLetter(value[0]) || !IsLetter(value[1])) {
            return bad("country", "two letters, an ISO code (us, de)");
        }
        choices.filter.country = std::string(value);
        return std::nullopt;
    case Key::kProfile:
        // The profile must equal one in the list, so an empty list refuses every profile.
        if (std::find(profiles.begin(), profiles.end(), value) == profiles.end()) {
            return bad("profile", profiles.empty() ? "this gateway knows no check profile"
                                                   : "no check profile '" + std::string(value) +
                                                         "' (serve --profiles names them)");
        }
        choices.profile = std::string(value);
        return std::nullopt;
    case Key::kProtocol: {
        const std::optional<proxylist::ProxyProtocol> protocol =
            proxylist::ProtocolNamed(text::AsciiLower(std::string(value)));
        // kNotGiven names no protocol, so it is refused like an unknown name.
        if (!protocol || *protocol == proxylist::ProxyProtocol::kNotGiven) {
            return bad("protocol", "http, https, socks4, socks4a, socks5 or socks5h");
        }
        choices.filter.protocol = protocol;
        return std::nullopt;
    }
    case Key::kSession:
        if (value.empty()) {
            return bad("session", "a session's name");
        }
        choices.session = std::string(value);
        return std::nullopt;
    case Key::kUptime: {
        // The whole value must parse: "99.5" passes, while "99%" stops before '%' and is refused.
        // isfinite refuses the inf and nan that from_chars accepts.
        double percent = -1;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), percent);
        if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(percent) ||
            percent < 0 || percent > 100) {
            return bad("uptime", "a share of a day's checks from 0 to 100 (%)");
        }
        choices.filter.minUptimePercent = percent;
        return std::nullopt;
    }
    case Key::kDelay: {
        std::int64_t ms = -1;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // "-5" parses but is refused as negative, and "+5" does not parse at all.
        if (error != std::errc() || end != value.data() + value.size() || ms < 0) {
            return bad("delay", "milliseconds, a whole number");
        }
        choices.filter.maxDelayMedianMs = ms;
        return std::nullopt;
    }
    case Key::kBanned: {
        // The value is put in the form pool::SiteHost gives before it is checked, the same form in
        // which ban hosts are recorded.
        std::string host = pool::SiteHost(value);
        if (!IsDestinationHost(host)) {
            return bad("banned", "a host name or address");
        }
        choices.bannedHost = std::move(host);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// Splits on every '-' and keeps empty words: "a--b" gives "a", "", "b", and a text with no dash
// gives one word.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    for (;;) {
        const std::size_t dash = text.find('-');
        words.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos) {
            return words;
        }
        text.remove_prefix(dash + 1);
    }
}

} // namespace

std::variant<ClientChoices, std::string>
ReadLoginChoices(std::string_view user,
                 const std::vector<std::pair<std::string, std::string>>& logins,
                 const std::vector<std::string>& profiles) {
    ClientChoices choices;
    std::string_view rest = user;
    if (!logins.empty()) {
        // The longest user of the file that the name begins with, whole or before a '-'.
        std::size_t longest = 0;
        bool found = false;
        // The longest known user wins. With logins "ann" and "ann-x", the name "ann-x-country-us"
        // matches both, so the login is "ann-x" and the rest is "country-us".
        for (const auto& [known, password] : logins) {
            if (user.starts_with(known) &&
                (user.size() == known.size() || user[known.size()] == '-') &&
                known.size() >= longest) {
                longest = known.size();
                found = true;
            }
        }
        if (!found) {
            choices.login = std::string(user); // refused by the password check
            return choices;
        }
        choices.login = std::string(user.substr(0, longest));
        // The rest begins after the dash that follows the login; it is empty when the name is
        // exactly the login.
        rest = longest == user.size() ? std::string_view() : user.substr(longest + 1);
    }
    std::vector<std::string_view> words =
        rest.empty() ? std::vector<std::string_view>() : Words(rest);
    std::size_t at = 0;
    // With no logins, the first word is the login unless it is a key: "bob-country-de" gives login
    // bob, while "country-de" gives no login and two choice words.
    if (logins.empty() && !words.empty() && KeyOf(words[0]) == nullptr) {
        // Any user will do: its first word, so that a mistyped key is told, not taken.
        choices.login = std::string(words[0]);
        at = 1;
    }
    while (at < words.size()) {
        const KeyName* key = KeyOf(words[at]);
        if (key == nullptr) {
            return "unknown choice '" + std::string(words[at]) +
                   "': country, profile, protocol, session, uptime, delay and banned are";
        }
        if (Chosen(choices, key->key)) {
            return std::string(key->word) + ": chosen twice";
        }
        if (at + 1 >= words.size()) {
            return std::string(key->word) + ": no value";
        }
        std::size_t end = at + 2;
        if (RunsToNextKey(key->key)) {
            while (end < words.size() && KeyOf(words[end]) == nullptr) {
                ++end;
            }
        }
        // The words are views into the same text, so the value runs from the first word to the end
        // of the last, dashes included.
        const char* first = words[at + 1].data();
        const char* last = words[end - 1].data() + words[end - 1].size();
        if (std::optional<std::string> bad =
                Choose(choices, key->key,
                       std::string_view(first, static_cast<std::size_t>(last - first)), profiles)) {
            return *bad;
        }
        at = end;
    }
    // The check waits until every key is read, so banned may come before session in the name.
    if (!choices.bannedHost.empty() && choices.session.empty()) {
        return std::string(kNeedsSession);
    }
    return choices;
}

// Headers are looked up in kKeys order. A header for a key the name already chose is ignored, not
// refused. A bad value is prefixed with its header, as in "X-Proxy-Delay: delay: milliseconds, a
// whole number".
std::optional<std::string> AddHeaderChoices(const server::RequestHead& request,
                                            ClientChoices& choices,
                                            const std::vector<std::string>& profiles) {
    for (const KeyName& key : kKeys) {
        const std::optional<std::string_view> value = HeaderValue(request, key.header);
        if (!value || Chosen(choices, key.key)) {
            continue;
        }
        if (std::optional<std::string> bad = Choose(choices, key.key, *value, profiles)) {
            return std::string(key.header) + ": " + *bad;
        }
    }
    // Checked again because a header can add banned without any session.
    if (!choices.bannedHost.empty() && choices.session.empty()) {
        return std::string(kNeedsSession);
    }
    return std::nullopt;
}

} // namespace pv::serve::gateway
