#include "support/socks_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pv::testing_support {

namespace {

// Reads exactly `size` bytes; false when the peer closes first.
bool ReadExactly(int fd, void* into, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(into);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, bytes + got, size - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to and including a zero byte.
bool ReadZeroEnded(int fd, std::string& text) {
    for (char c = 1; c != 0;) {
        if (!ReadExactly(fd, &c, 1) || text.size() > 255) {
            return false;
        }
        if (c != 0) {
            text += c;
        }
    }
    return true;
}

int ConnectTo(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until either side closes.
void Relay(int a, int b, const LoopbackTcpServer& server) {
    char buffer[16384];
    while (!server.Stopping()) {
        pollfd entries[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(entries, 2, 50) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (entries[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::recv(entries[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0 || !SendAll(entries[1 - i].fd,
                                     std::string_view(buffer, static_cast<std::size_t>(got)))) {
                return;
            }
        }
    }
}

} // namespace

std::vector<std::string> LoopbackSocksServer::NamesAsked() const {
    std::lock_guard lock(mutex_);
    return namesAsked_;
}

void LoopbackSocksServer::Serve(int fd) {
    unsigned char greeting[3] = {};
    switch (behaviour_) {
    case Behaviour::kSocks4:
        ServeSocks4(fd);
        break;
    case Behaviour::kSilent:
        server_.WaitForCloseOrStop(fd, -1);
        break;
    case Behaviour::kGarbage:
        if (::recv(fd, greeting, sizeof greeting, 0) > 0) {
            SendAll(fd, "\x47\x41\x52\x42\x41\x47\x45\x21");
        }
        server_.WaitForCloseOrStop(fd, -1);
        break;
    case Behaviour::kCloseInHandshake:
        if (::recv(fd, greeting, sizeof greeting, 0) > 0) {
            SendAll(fd, std::string_view("\x05", 1));
        }
        break;
    case Behaviour::kLoginThenSilent:
        ServeLoginThenSilent(fd);
        break;
    }
}

void LoopbackSocksServer::ServeSocks4(int fd) {
    // VN CD DSTPORT DSTIP USERID NUL [HOST NUL]. Another version is turned away at its first
    // byte, as SOCKS4 servers do.
    unsigned char head[8];
    std::string user;
    if (!ReadExactly(fd, head, 1) || head[0] != 4 || !ReadExactly(fd, head + 1, 7) ||
        head[1] != 1 || !ReadZeroEnded(fd, user)) {
        return;
    }
    const int port = head[2] * 256 + head[3];
    std::string host;
    if (head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0) {
        // 0.0.0.x: SOCKS4a, the host's name follows.
        if (!ReadZeroEnded(fd, host)) {
            return;
        }
        std::lock_guard lock(mutex_);
        namesAsked_.push_back(host);
    } else {
        host = std::to_string(head[4]) + "." + std::to_string(head[5]) + "." +
               std::to_string(head[6]) + "." + std::to_string(head[7]);
    }
    const int target = ConnectTo(host, port);
    const char granted[8] = {0, target >= 0 ? '\x5A' : '\x5B', 0, 0, 0, 0, 0, 0};
    if (!SendAll(fd, std::string_view(granted, sizeof granted)) || target < 0) {
        if (target >= 0) {
            ::close(target);
        }
        return;
    }
    Relay(fd, target, server_);
    ::close(target);
}

void LoopbackSocksServer::ServeLoginThenSilent(int fd) {
    unsigned char head[2];
    unsigned char methods[255];
    if (!ReadExactly(fd, head, 2) || head[0] != 5 || !ReadExactly(fd, methods, head[1])) {
        return;
    }
    SendAll(fd, std::string_view("\x05\x02", 2)); // user and password
    // VER ULEN UNAME PLEN PASSWD
    unsigned char length = 0;
    unsigned char field[255];
    if (!ReadExactly(fd, head, 2) || !ReadExactly(fd, field, head[1]) ||
        !ReadExactly(fd, &length, 1) || !ReadExactly(fd, field, length)) {
        return;
    }
    SendAll(fd, std::string_view("\x01\x00", 2));
    server_.WaitForCloseOrStop(fd, -1);
}

} // namespace pv::testing_support
