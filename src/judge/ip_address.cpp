/*
 * Finds IP addresses in text and normalises them, so that addresses from judge pages and headers
 * can be compared as plain strings. CanonicalAddress parses with inet_pton and respells with
 * inet_ntop. AddressesIn cuts the text into runs of hex digits, dots and colons, and keeps each
 * run that CanonicalAddress accepts.
 */
#include "judge/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace pv::judge {

namespace {

bool IsAddressChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
           c == ':';
}

} // namespace

std::optional<std::string> CanonicalAddress(std::string_view text) {
    // Text longer than any spelling inet_ntop writes is refused before it is copied and parsed.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    const std::string terminated(text);
    char spelled[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (::inet_pton(AF_INET, terminated.c_str(), &v4) == 1) {
        return std::string(::inet_ntop(AF_INET, &v4, spelled, sizeof spelled));
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, terminated.c_str(), &v6) != 1) {
        return std::nullopt;
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::copy(v6.s6_addr + 12, v6.s6_addr + 16, reinterpret_cast<unsigned char*>(&v4));
        return std::string(::inet_ntop(AF_INET, &v4, spelled, sizeof spelled));
    }
    return std::string(::inet_ntop(AF_INET6, &v6, spelled, sizeof spelled));
}

std::vector<std::string> AddressesIn(std::string_view text) {
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!IsAddressChar(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && IsAddressChar(text[end])) {
            ++end;
        }
        const std::string_view run = text.substr(i, end - i);
        i = end;
        std::optional<std::string> address = CanonicalAddress(run);
        // An IPv4 address with its port; an IPv6 one with a port comes in brackets, which
        // end the run before the port.
        const std::size_t colon = run.find(':');
        if (!address && colon != std::string_view::npos && run.find(':', colon + 1) == run.npos) {
            address = CanonicalAddress(run.substr(0, colon));
        }
        if (address) {
            found.push_back(std::move(*address));
        }
    }
    return found;
}

} // namespace pv::judge
