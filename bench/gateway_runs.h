#pragma once

#include "support/temp_dir.h"

#include <string>
#include <utility>

// The gateway's benchmark beside keep-alive clients, fast tunnels and its npm peer: each
// prints its figures as key=value lines.
namespace pv::bench {

inline constexpr int kRequests = 20000;
inline constexpr int kClients = 50;
inline constexpr int kKeepAliveRequests = 50000;
inline constexpr int kLatencySamples = 2000;
inline constexpr int kTunnels = 5000;

// ab through the proxies on `firstPort` and `secondPort`, taking turns over two rounds (a
// single run of ab moves by a quarter on this machine): the sums of each one's rates.
std::pair<double, double> TakingTurns(const std::string& url, int firstPort, int secondPort,
                                      int requests = kRequests, bool keepAlive = false);

// Keep-alive clients: ab -k through the gateway and squid against squid alone, and one
// request after another over one kept connection each way (the latency the gateway adds).
void MeasureKeepAlive(int gatewayPort, int squidPort, int keptPagePort);

// A download of 1 GiB through a CONNECT tunnel: squid alone, and the gateway in front of it
// copying through memory and splicing; two rounds, the better of each.
void MeasureTunnelSpeed(const testing_support::TempDir& dir, int squidPort);

// The npm package proxy-chain as a round-robin server over the same squid and the same SOCKS5
// upstream: ab with and without keep-alive, and memory per CONNECT tunnel, each beside the
// gateway's. Left out, with a message, when npm cannot install it.
void MeasurePeer(const testing_support::TempDir& dir, int gatewayPort, const std::string& squid,
                 const std::string& socks, int pagePort, int keptPagePort);

} // namespace pv::bench
