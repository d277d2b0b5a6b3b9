#pragma once

namespace pv::http {

// The most file descriptors one transfer holds at a time: its multi handle's wake-up socket
// pair, its connection, and the socket pair of a name resolution under way.
inline constexpr int kMostDescriptorsPerTransfer = 5;

} // namespace pv::http
