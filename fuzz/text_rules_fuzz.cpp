// The rules that read the user's texts: the feature search, blank trimming, integer reading
// and proxy lines, each checked against a plain character-by-character reading of its rule.
// The first input byte sets how many of the following bytes form the feature.
#include "fuzz_support.h"
#include "proxylist/proxy_line.h"
#include "text/blanks.h"
#include "text/feature_search.h"
#include "text/leading_integer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace {

using namespace pv;
using fuzz::NaiveFindAtCharacterStart;

bool StartsWithBlank(std::string_view text) {
    return text.starts_with(' ') || text.starts_with("\xA1\xA1");
}

bool IsInside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

std::int32_t NaiveLeadingInteger(std::string_view text) {
    text = text::TrimLeadingBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{1} << 40);
    }
    value = negative ? -value : value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void CheckSearch(std::string_view text, std::string_view feature) {
    const std::size_t found = text::FindFeature(text, feature);
    PV_FUZZ_CHECK(found == NaiveFindAtCharacterStart(text, feature));
}

void CheckTrimming(std::string_view text) {
    const std::string_view trimmed = text::TrimBlanks(text);
    PV_FUZZ_CHECK(IsInside(trimmed, text));
    PV_FUZZ_CHECK(!StartsWithBlank(trimmed));
    PV_FUZZ_CHECK(text::TrimBlanks(trimmed) == trimmed);
    const std::string_view leading = text::TrimLeadingBlanks(text);
    PV_FUZZ_CHECK(IsInside(leading, text) &&
                  leading.data() + leading.size() == text.data() + text.size());
    PV_FUZZ_CHECK(leading.data() == trimmed.data() || trimmed.empty());
}

// Whether the text's last code page 936 character lacks its second byte.
bool EndsInsideACharacter(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        i += byte >= 0x80 ? 2 : 1;
    }
    return i > text.size();
}

bool Overlaps(std::string_view a, std::string_view b) {
    return !a.empty() && !b.empty() && a.data() < b.data() + b.size() &&
           b.data() < a.data() + a.size();
}

// What the line marks as its password reaches neither the host nor the port (the cells) nor
// the user shown, nor the proxy setting a check hands to libcurl, read as a login or not.
void CheckPasswordStaysHidden(const proxylist::ProxyAddress& address, std::string_view line) {
    const std::string_view password = address.passwordText;
    if (password.empty()) {
        return;
    }
    PV_FUZZ_CHECK(IsInside(password, line));
    PV_FUZZ_CHECK(!Overlaps(address.host, password) && !Overlaps(address.port, password));
    // The copies may hold the password's text only where the line holds it twice (a password
    // "1" in the host 127.0.0.1). The scheme is left out of the proxy setting: its letter case
    // may differ from the line's.
    const std::size_t at = static_cast<std::size_t>(password.data() - line.data());
    const bool elsewhere = line.substr(0, at).find(password) != std::string_view::npos ||
                           line.substr(at + 1).find(password) != std::string_view::npos;
    if (elsewhere) {
        return;
    }
    if (address.login) {
        PV_FUZZ_CHECK(address.login->user.find(password) == std::string::npos);
    }
    // An unreadable line's row is never checked, so no setting is made of it.
    if (address.unreadableLine.empty()) {
        const std::string setting = proxylist::CheckedProxyUrl(address.host, address.port,
                                                               proxylist::ProxyProtocol::kNotGiven);
        PV_FUZZ_CHECK(setting.find(password) == std::string::npos);
    }
}

// A line with a login that reads as no proxy keeps only its user, and is written back as it
// stands.
void CheckUnreadableLine(const proxylist::ProxyAddress& address, std::string_view line) {
    PV_FUZZ_CHECK(IsInside(address.unreadableLine, line));
    PV_FUZZ_CHECK(NaiveFindAtCharacterStart(address.unreadableLine, "@") != std::string_view::npos);
    PV_FUZZ_CHECK(!address.login || address.login->password.empty());
    if (EndsInsideACharacter(address.unreadableLine) || address.unreadableLine.ends_with('-')) {
        return;
    }
    const std::string exported = std::string(address.unreadableLine) + "----350";
    const auto again = proxylist::ParseProxyLine(exported);
    PV_FUZZ_CHECK(again && again->unreadableLine == address.unreadableLine);
}

void CheckProxyLine(std::string_view line) {
    const auto address = proxylist::ParseProxyLine(line);
    std::string_view proxy = text::TrimBlanks(line);
    proxy = proxy.substr(0, NaiveFindAtCharacterStart(proxy, "----"));
    const std::size_t colon = NaiveFindAtCharacterStart(proxy, ":");
    if (!address) {
        PV_FUZZ_CHECK(colon == std::string_view::npos || colon == 0 ||
                      NaiveFindAtCharacterStart(proxy.substr(colon + 1), ":") == 0 ||
                      colon + 1 == proxy.size());
        return;
    }
    CheckPasswordStaysHidden(*address, line);
    if (!address->unreadableLine.empty()) {
        CheckUnreadableLine(*address, line);
        return;
    }
    PV_FUZZ_CHECK(!address->host.empty() && !address->port.empty());
    PV_FUZZ_CHECK(IsInside(address->host, line) && IsInside(address->port, line));
    const bool digitPort = address->port.size() <= 5 &&
                           address->port.find_first_not_of("0123456789") == std::string_view::npos;
    if (address->protocol == proxylist::ProxyProtocol::kNotGiven && !address->login) {
        // The host is the text before the first ":" and the port the text after it, up to
        // the next; or the host is an address in brackets. Such a line holds no "@".
        const std::string_view rest = proxy.substr(colon + 1);
        const bool firstColonReading =
            colon != std::string_view::npos && address->host == proxy.substr(0, colon) &&
            address->port == rest.substr(0, NaiveFindAtCharacterStart(rest, ":"));
        PV_FUZZ_CHECK(firstColonReading || (address->host.starts_with('[') && digitPort));
        PV_FUZZ_CHECK(NaiveFindAtCharacterStart(proxy, "@") == std::string_view::npos);
    } else {
        PV_FUZZ_CHECK(digitPort);
    }
    // The notation written back, as the export writes it, reads as the same proxy.
    const proxylist::ProxyLogin* login = address->login ? &*address->login : nullptr;
    const std::string written =
        proxylist::ProxyText(address->host, address->port, address->protocol, login);
    const bool plainHostWithAt = address->protocol == proxylist::ProxyProtocol::kNotGiven &&
                                 !address->login &&
                                 address->host.find('@') != std::string_view::npos;
    if (EndsInsideACharacter(written) || written.ends_with('-') || plainHostWithAt) {
        // Its last byte would take the separator's first as its second, its last "-" would
        // run into the separator, or its host (read by the first ":" from a line of no
        // notation) would read back as a login.
        return;
    }
    const std::string exported = written + "----350";
    const auto again = proxylist::ParseProxyLine(exported);
    PV_FUZZ_CHECK(again && again->host == address->host && again->port == address->port &&
                  again->protocol == address->protocol && again->login == address->login);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) {
        return 0;
    }
    const std::size_t featureLength = std::min<std::size_t>(data[0] % 16, input.size() - 1);
    const std::string_view feature = input.substr(1, featureLength);
    const std::string_view text = input.substr(1 + featureLength);

    CheckSearch(text, feature);
    CheckTrimming(text);
    PV_FUZZ_CHECK(text::LeadingInteger(text) == NaiveLeadingInteger(text));
    CheckProxyLine(text);
    return 0;
}
