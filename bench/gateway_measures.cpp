/*
 * Raw-socket measures for the gateway benchmark. Small helpers (ConnectLoopback, SendAll,
 * ReadUntil) carry every exchange. On top of them are built sequential request timings, resident
 * memory per held-open tunnel, and download speed through a CONNECT tunnel from BulkServer, a
 * loopback server that streams a fixed-size body. Most failures end the whole process with a
 * message on standard error instead of returning, so callers only ever get complete figures.
 * InstallProxyChain and StartProxyChain prepare the npm peer that the runs compare against.
 */
#include "gateway_measures.h"

#include "server_load.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pv::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProxyChainVersion = "3.0.1";

// Loops because send may take only part of the buffer. MSG_NOSIGNAL makes a peer that has closed
// report an error here instead of raising SIGPIPE, and both an error and a zero count return
// false.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

// TCP_NODELAY sends each small request at once, so Nagle's delay does not enter the timings.
int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// Appends to `got` instead of replacing it, so bytes past the marker stay there for the caller. A
// marker split across two reads is still found because the whole buffer is searched after each
// chunk.
bool ReadUntil(int fd, const std::string& marker, std::string& got) {
    while (got.find(marker) == std::string::npos) {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// Without keep-alive the request asks the proxy to close after its answer, and each sample's clock
// also covers opening the new connection.
std::vector<double> RequestTimesUs(int proxyPort, int pagePort, int samples, bool keepAlive) {
    const std::string request = "GET http://127.0.0.1:" + std::to_string(pagePort) +
                                "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
    std::vector<double> times;
    int kept = keepAlive ? ConnectLoopback(proxyPort) : -1;
    for (int i = 0; i < samples; ++i) {
        const auto start = Clock::now();
        const int fd = keepAlive ? kept : ConnectLoopback(proxyPort);
        std::string got;
        if (!SendAll(fd, request.data(), request.size()) || !ReadUntil(fd, "</html>", got)) {
            std::fprintf(stderr, "a request through port %d failed\n", proxyPort);
            std::exit(1);
        }
        // A proxy ends a kept connection after so many requests, and says so.
        if (!keepAlive || got.find("\r\nConnection: close\r\n") != std::string::npos) {
            ::close(fd);
            // This reconnect happens inside the timed span, so the sample whose answer announced
            // the close also carries a connect.
            kept = keepAlive ? ConnectLoopback(proxyPort) : -1;
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (kept >= 0) {
        ::close(kept);
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Takes the nearest rank below, without interpolation. With 2000 sorted samples, percent 99 gives
// 0.99 × 1999 = 1979.01, truncated to index 1979, and percent 50 gives index 999. The vector must
// already be sorted, as RequestTimesUs returns it.
double Percentile(const std::vector<double>& sorted, double percent) {
    const auto rank = static_cast<std::size_t>(percent / 100.0 * (sorted.size() - 1));
    return sorted[rank];
}

double KibPerTunnel(pid_t process, int port, const std::string& opening, const std::string& marker,
                    int tunnels) {
    const auto open = [&] {
        const int fd = ConnectLoopback(port);
        std::string got;
        if (!SendAll(fd, opening.data(), opening.size()) || !ReadUntil(fd, marker, got)) {
            std::fprintf(stderr, "a tunnel through port %d failed\n", port);
            std::exit(1);
        }
        return fd;
    };
    // The first tunnels grow the process's pools and caches once: not counted.
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(open());
    }
    for (const int fd : held) {
        ::close(fd);
    }
    held.clear();
    ::usleep(300 * 1000);
    const long before = ResidentKib(process);
    for (int i = 0; i < tunnels; ++i) {
        held.push_back(open());
    }
    const long after = ResidentKib(process);
    for (const int fd : held) {
        ::close(fd);
    }
    // All `tunnels` are still open when `after` is read. For example, a growth of 50,000 KiB over
    // 5000 tunnels gives 10 KiB each.
    return static_cast<double>(after - before) / tunnels;
}

// bytes_ and block_ are declared before server_, and members are built in declaration order, so
// the handler that reads them finds them ready. For 1 GiB the loop sends 1024 blocks of 1 MiB;
// only a size that is not a multiple of 1 MiB leaves a shorter last block.
BulkServer::BulkServer(std::uint64_t bytes)
    : bytes_(bytes)
    , block_(1 << 20, 'x')
    , server_([this](int fd) {
        std::string request;
        // A request cut off before its blank line gets no answer at all.
        if (!ReadUntil(fd, "\r\n\r\n", request)) {
            return;
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes_) +
                                 "\r\nConnection: close\r\n\r\n";
        SendAll(fd, head.data(), head.size());
        for (std::uint64_t left = bytes_; left > 0;) {
            const auto part =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, block_.size()));
            if (!SendAll(fd, block_.data(), part)) {
                return;
            }
            left -= part;
        }
    }) {}

// The clock starts only once the tunnel is open, so it covers the GET, the answer's head and the
// whole body. For example, 1 GiB (1,073,741,824 bytes) in 0.5 s gives 1073.74 / 0.5 ≈ 2147 MB/s.
double TunnelMbPerSecond(int proxyPort, int bulkPort, std::uint64_t bytes) {
    const int fd = ConnectLoopback(proxyPort);
    const std::string target = "127.0.0.1:" + std::to_string(bulkPort);
    const std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    std::string got;
    if (!SendAll(fd, connect.data(), connect.size()) || !ReadUntil(fd, "\r\n\r\n", got) ||
        got.find(" 200 ") == std::string::npos) {
        std::fprintf(stderr, "no tunnel through port %d: %s\n", proxyPort, got.c_str());
        std::exit(1);
    }
    const auto start = Clock::now();
    const std::string request = "GET / HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    SendAll(fd, request.data(), request.size());
    got.clear();
    if (!ReadUntil(fd, "\r\n\r\n", got)) {
        std::fprintf(stderr, "no answer through the tunnel of port %d\n", proxyPort);
        std::exit(1);
    }
    // Adding 4 skips the blank line itself; whatever followed it in the same reads is already body
    // and counts toward `bytes`.
    std::uint64_t body = got.size() - (got.find("\r\n\r\n") + 4);
    std::vector<char> chunk(1 << 20);
    // The body is only counted, not kept. Reading stops once at least `bytes` have arrived.
    while (body < bytes) {
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            std::fprintf(stderr, "the download through port %d ended early\n", proxyPort);
            std::exit(1);
        }
        body += static_cast<std::uint64_t>(n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return static_cast<double>(bytes) / 1e6 / seconds;
}

// The package counts as installed when its dist/index.js exists. The check runs again after npm
// because a zero exit alone is not taken as proof. npm's own output is discarded, so the message
// below is the only trace of a failure.
std::optional<std::string> InstallProxyChain(const std::string& dir) {
    if (std::filesystem::exists(dir + "/node_modules/proxy-chain/dist/index.js")) {
        return dir;
    }
    std::filesystem::create_directories(dir);
    const std::string command = "cd '" + dir +
                                "' && npm install --no-audit --no-fund --silent proxy-chain@" +
                                kProxyChainVersion + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 ||
        !std::filesystem::exists(dir + "/node_modules/proxy-chain/dist/index.js")) {
        std::fprintf(stderr, "proxy-chain could not be installed (npm cannot reach its registry?): "
                             "its figures are left out\n");
        return std::nullopt;
    }
    return dir;
}

// node runs proxy_chain_server.mjs with the install directory, the port and then each upstream URL
// as arguments; StartCliServer is given the port as well.
pid_t StartProxyChain(const std::string& dir, int port, const std::vector<std::string>& upstreams) {
    std::vector<std::string> arguments = {PV_SOURCE_DIR "/bench/proxy_chain_server.mjs", dir,
                                          std::to_string(port)};
    arguments.insert(arguments.end(), upstreams.begin(), upstreams.end());
    return StartCliServer("/usr/bin/node", arguments, port);
}

} // namespace pv::bench
