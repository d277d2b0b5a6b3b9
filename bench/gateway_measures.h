#pragma once

#include "support/loopback_tcp_server.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Measures of the gateway's benchmark that speak to proxies over raw sockets: one request
// after another, tunnels held open, a download through a tunnel.
namespace pv::bench {

// A loopback client connection to `port` (TCP_NODELAY); exits the benchmark when it fails.
int ConnectLoopback(int port);
// Reads until `marker` has come; false when the connection ended first.
bool ReadUntil(int fd, const std::string& marker, std::string& got);

// `samples` requests for the page on `pagePort` one after another through the HTTP proxy on
// `proxyPort`, each over a new connection or, with `keepAlive`, over one kept as long as the
// proxy keeps it; the time of each, in microseconds, sorted.
std::vector<double> RequestTimesUs(int proxyPort, int pagePort, int samples, bool keepAlive);
double Percentile(const std::vector<double>& sorted, double percent);

// The resident memory of `process` for each of `tunnels` tunnels held open at once through
// the proxy on `port`, KiB: each opened by `opening` and ready once `marker` came back.
double KibPerTunnel(pid_t process, int port, const std::string& opening, const std::string& marker,
                    int tunnels);

// A loopback server that answers every request with a body of `bytes` bytes.
class BulkServer {
public:
    explicit BulkServer(std::uint64_t bytes);
    int Port() const { return server_.Port(); }

private:
    std::uint64_t bytes_;
    std::vector<char> block_;
    testing_support::LoopbackTcpServer server_;
};

// The body of the bulk server on `bulkPort`, fetched through a CONNECT tunnel of the HTTP
// proxy on `proxyPort`, in MB (10^6 bytes) a second.
double TunnelMbPerSecond(int proxyPort, int bulkPort, std::uint64_t bytes);

// The npm package proxy-chain, installed into `dir` unless it is there; nothing, with why
// told on standard error, when npm cannot install it.
std::optional<std::string> InstallProxyChain(const std::string& dir);
// A round-robin server of proxy-chain over `upstreams` (proxy URLs), listening on `port`.
pid_t StartProxyChain(const std::string& dir, int port, const std::vector<std::string>& upstreams);

} // namespace pv::bench
