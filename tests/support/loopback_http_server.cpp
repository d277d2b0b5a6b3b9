/*
 * Serves one HTTP exchange per connection on top of LoopbackTcpServer. Serve reads the request
 * head up to the blank line and splits it into a request line and name/value headers. It then
 * reads Content-Length more body bytes, records the request under the mutex, asks the responder
 * for a Reply and carries out its Kind. Requests() copies the record under the same mutex, so a
 * test may read it while connections are still served. The free functions find or hold loopback
 * ports: BindUnusedLoopbackPort binds port 0 and reads back the kernel's choice, and
 * WaitForListener probes with connect until something answers.
 */
#include "support/loopback_http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pv::testing_support {

namespace {

// Lowercases ASCII only: adding 32 maps 'A'..'Z' to 'a'..'z' and leaves every other byte, UTF-8
// bytes included, as it is, so the result never depends on the locale.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return lower;
}

// Port 0 lets bind pick the port; htons and htonl put port and address in network byte order.
sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to a port the kernel chose on the loopback address, not listening; its port
// in `port`.
int BindUnusedLoopbackPort(bool reuseAddress, bool ipv6, int& port) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (fd < 0 ||
        (reuseAddress && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0)) {
        throw std::runtime_error("no socket to hold a loopback port");
    }
    // Both address structs are filled but only the one for the chosen family is passed;
    // getsockname writes the kernel's port back into that same struct, which is read at the end.
    sockaddr_in address = Loopback(0);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    auto* bound =
        ipv6 ? reinterpret_cast<sockaddr*>(&address6) : reinterpret_cast<sockaddr*>(&address);
    socklen_t length = ipv6 ? sizeof address6 : sizeof address;
    if (::bind(fd, bound, length) != 0 || ::getsockname(fd, bound, &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no loopback port to hold");
    }
    port = ntohs(ipv6 ? address6.sin6_port : address.sin_port);
    return fd;
}

} // namespace

// Both sides are lowered before comparing, so "content-length" matches "Content-Length"; repeated
// headers are all returned, in arrival order.
std::vector<std::string> RecordedRequest::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [headerName, value] : headers) {
        if (Lower(headerName) == Lower(name)) {
            values.push_back(value);
        }
    }
    return values;
}

// Content-Length counts body bytes, so body "hi" gives "Content-Length: 2". extraHeaders is
// inserted as is before the blank line, so each of its lines must end in CRLF itself.
Reply Reply::Page(std::string body, std::string extraHeaders, int status, std::string reason) {
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                        "Connection: close\r\n" + extraHeaders + "\r\n" + body;
    return Raw(std::move(bytes));
}

LoopbackHttpServer::LoopbackHttpServer(Responder responder)
    : responder_(std::move(responder)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    Stop();
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<RecordedRequest> LoopbackHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::Serve(int fd) {
    // Read the request head, then a body of Content-Length bytes.
    std::string received;
    std::size_t headEnd = std::string::npos;
    char buffer[16384];
    // Reads until the head's blank line has arrived. A peer that closes or fails first leaves
    // headEnd at npos, and the request is then neither recorded nor answered.
    while (headEnd == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(got));
        // Searching the whole buffer each time finds a CRLFCRLF split across two reads.
        headEnd = received.find("\r\n\r\n");
    }
    if (headEnd != std::string::npos) {
        RecordedRequest request;
        std::size_t lineStart = 0;
        // headEnd points at the first CRLF of the closing pair, so the last header line ends
        // exactly at headEnd and lineStart then lands past it, ending the loop.
        while (lineStart < headEnd) {
            const std::size_t lineEnd = received.find("\r\n", lineStart);
            const std::string line = received.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 2;
            // The first line taken is the request line; every later line is a header.
            if (request.requestLine.empty()) {
                request.requestLine = line;
                continue;
            }
            const std::size_t colon = line.find(':');
            // A line without a colon becomes a header named by the whole line with an empty value;
            // leading spaces of a value are dropped, trailing ones kept.
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        // Bytes read beyond the head already belong to the body.
        request.body = received.substr(headEnd + 4);
        const std::vector<std::string> lengths = request.Values("Content-Length");
        // Without Content-Length the body is only what came with the head. With Content-Length: 10
        // and 4 body bytes in the first read, the loop reads until 10 bytes are held or the peer
        // closes.
        const std::size_t length = lengths.empty() ? 0 : std::stoul(lengths.front());
        while (request.body.size() < length) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            request.body.append(buffer, static_cast<std::size_t>(got));
        }
        {
            // Recorded before the responder runs, so Requests() shows the request even when the
            // reply stalls or never ends.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const Reply reply = responder_(request);
        switch (reply.kind) {
        case Reply::Kind::kBytes:
            SendAll(fd, reply.bytes);
            break;
        case Reply::Kind::kTrickle:
            // Stops early when a send fails, the peer closes or the server stops;
            // WaitForCloseOrStop returns false only after the full interval has passed.
            for (const char byte : reply.bytes) {
                if (!SendAll(fd, std::string_view(&byte, 1)) ||
                    server_.WaitForCloseOrStop(fd, reply.intervalMs)) {
                    break;
                }
            }
            break;
        case Reply::Kind::kStall:
            SendAll(fd, reply.bytes);
            // -1 means no time limit: this waits until the peer closes or the server stops.
            server_.WaitForCloseOrStop(fd, -1);
            break;
        case Reply::Kind::kEndless:
            if (SendAll(fd, reply.bytes)) {
                // Sends `repeated` until a send fails or the server is stopping.
                while (!server_.Stopping() && SendAll(fd, reply.repeated)) {
                }
            }
            break;
        case Reply::Kind::kReset: {
            SendAll(fd, reply.bytes);
            // SO_LINGER on with a zero timeout makes the close that follows in
            // LoopbackTcpServer::Serve send a reset instead of a normal FIN.
            const linger abortive{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            break;
        }
        }
    }
}

// Binds port 0, reads the kernel's choice and closes the socket, so nothing holds the port once
// this returns.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

RefusingLoopbackPort::RefusingLoopbackPort() {
    // Without SO_REUSEADDR, so that no other socket can bind the port while this one holds it.
    fd_ = BindUnusedLoopbackPort(false, false, port_);
}

RefusingLoopbackPort::~RefusingLoopbackPort() {
    ::close(fd_);
}

HeldLoopbackPort::HeldLoopbackPort(bool ipv6) {
    fd_ = BindUnusedLoopbackPort(true, ipv6, port_);
}

HeldLoopbackPort::~HeldLoopbackPort() {
    ::close(fd_);
}

// Tries a fresh connect every 10 ms until one succeeds or the deadline passes; each probe socket
// is closed at once, so the listener sees short, empty connections.
bool WaitForListener(int port, int timeoutMs, bool ipv6) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(port);
        sockaddr_in6 address6{};
        address6.sin6_family = AF_INET6;
        address6.sin6_addr = in6addr_loopback;
        address6.sin6_port = htons(static_cast<std::uint16_t>(port));
        const bool connected =
            ipv6 ? ::connect(fd, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0
                 : ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) {
            return true;
        }
        ::usleep(10000);
    }
    return false;
}

} // namespace pv::testing_support
