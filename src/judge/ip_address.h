#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::judge {

// An IPv4 or IPv6 address in one spelling per address, so that two spellings compare equal:
// IPv6 as inet_ntop writes it, an IPv4-mapped IPv6 address as the IPv4 one. Nothing for a
// text that is no address.
std::optional<std::string> CanonicalAddress(std::string_view text);

// The addresses a text holds anywhere in it, canonical, as header values carry them:
// "1.2.3.4, 5.6.7.8", "for=192.0.2.60;proto=http", "for=\"[2001:db8::1]:4711\"",
// "1.1 host (squid/5.7)", "10.0.0.1:8080".
std::vector<std::string> AddressesIn(std::string_view text);

} // namespace pv::judge
