#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pv::server {

// Where a server listens: an address (IPv4, or IPv6 in brackets) and a port; no address
// listens on every address of the machine, IPv4 and IPv6.
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};

// Reads "[ADDR:]PORT": "8080", "127.0.0.1:8080", "[::1]:8080". Nothing for any other text.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// The address as a person reads it in "HOST:PORT": "*" for every address, IPv6 in brackets.
std::string ListenHostText(const ListenAddress& listen);

// Whether only this machine can reach the address: 127.0.0.0/8 or ::1.
bool IsLoopback(const ListenAddress& listen);

} // namespace pv::server
