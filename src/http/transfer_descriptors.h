#pragma once

namespace pv::http {

// The most file descriptors one transfer holds at a time: two for its multi handle's wake-up
// socket pair, and at most five more at once. While it resolves a name: the resolver's socket
// pair and what the C library opens meanwhile (the hosts file, the name service cache's or a
// name server's socket, the probe for IPv6); then its connection, two while IPv6 and IPv4
// race.
inline constexpr int kMostDescriptorsPerTransfer = 7;

// The same for a transfer on an event loop, whose multi handle every transfer on the loop
// shares: the five of a name's resolution and connection.
inline constexpr int kMostDescriptorsPerLoopTransfer = 5;
// And for one on a loop to an address given as such, which nothing resolves: its connection,
// of one family.
inline constexpr int kDescriptorsPerLoopTransferToAnAddress = 1;

} // namespace pv::http
