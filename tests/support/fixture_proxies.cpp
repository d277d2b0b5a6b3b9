/*
 * Runs loopback proxies in a forked child for benchmarks, each listening port served by one epoll
 * loop whose reply depends on FixtureBehaviour: an HTTP page answered at once or after a delay,
 * connections held open without an answer, keep-alive answers for each request, or a SOCKS5
 * handshake followed by an HTTP answer. The constructor opens the listeners before forking so the
 * parent knows the ports; the child serves until killed, and the destructor kills and reaps it.
 * Inside the loop, per-connection buffers, SOCKS5 stages and a queue of due answers carry each
 * connection from one read to the next.
 */
#include "support/fixture_proxies.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <queue>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

namespace pv::bench {

// Body of every HTTP answer the fixture sends, declared as UTF-8 in the Content-Type header.
const char* const kFixturePage =
    "<html><title>\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\x80\xE4\xB8\x8B</title></html>";

namespace {

using Clock = std::chrono::steady_clock;

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back into port; any
// bind or listen failure ends the process.
int Listen(int& port) {
    // Non-blocking, so the accept loop in Serve can drain the backlog until accept4 fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4096) != 0) {
        std::perror("fixture proxy listen");
        std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// How much of a SOCKS5 client's opening a connection has sent: its greeting, then its
// connect request; nothing when the bytes so far are not a whole one yet. The reply to each
// goes out as it completes.
std::size_t Socks5MessageLength(const std::string& bytes, bool greeted) {
    // A greeting is two bytes plus the method count in byte 1: the bytes 5, 1, 0 give 3.
    if (!greeted) {
        return bytes.size() >= 2 && bytes.size() >= 2u + static_cast<unsigned char>(bytes[1])
                   ? 2u + static_cast<unsigned char>(bytes[1])
                   : 0;
    }
    // At least five bytes are needed because a domain address takes its length from byte 4. For
    // example, type 3 with an 11-byte name needs 4 + 12 + 2 = 18 bytes, and an IPv4 request needs
    // 10.
    if (bytes.size() < 5) {
        return 0;
    }
    std::size_t address = 0;
    switch (bytes[3]) {
    case 1:
        address = 4;
        break;
    case 3:
        address = 1 + static_cast<unsigned char>(bytes[4]);
        break;
    case 4:
        address = 16;
        break;
    default:
        return bytes.size(); // not SOCKS5: the fixture takes it whole and answers anyway
    }
    return bytes.size() >= 4 + address + 2 ? 4 + address + 2 : 0;
}

[[noreturn]] void Serve(const std::vector<int>& listeners, FixtureBehaviour behaviour) {
    const std::string page = kFixturePage;
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                 "Content-Length: " +
                                 std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" +
                                 page;
    std::string kept = response;
    // The keep-alive answer differs only in its Connection header; the 17 replaced characters are
    // exactly "Connection: close".
    kept.replace(kept.find("Connection: close"), 17, "Connection: keep-alive");
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (const int fd : listeners) {
        epoll_event event{};
        event.events = EPOLLIN;
        // Using -1 - fd keeps every tag negative even for descriptor 0: descriptor 3 becomes -4
        // and is decoded back as -1 - (-4) = 3.
        event.data.fd = -1 - fd; // listeners are marked negative
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
    std::unordered_map<int, std::string> requests;
    // SOCKS5 connections by how far their handshake went: 0 none, 1 greeted, 2 connected.
    std::unordered_map<int, int> socksStage;
    using Due = std::pair<Clock::time_point, int>;
    // A min-heap on due time, so top is always the earliest answer still to send.
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    const auto answer = [&](int fd) {
        ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        ::close(fd);
    };
    epoll_event events[256];
    while (true) {
        // Without pending answers the wait blocks; otherwise it waits until the earliest is due,
        // rounded up, and never less than zero, so overdue answers go out at once.
        int timeout = -1;
        if (!due.empty()) {
            timeout = static_cast<int>(std::max<long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(due.top().first - Clock::now())
                       .count()));
        }
        const int ready = ::epoll_wait(epoll, events, 256, timeout);
        for (int i = 0; i < ready; ++i) {
            const int tagged = events[i].data.fd;
            if (tagged < 0) {
                // Accepts until accept4 fails, taking every connection that is queued.
                while (true) {
                    const int fd =
                        ::accept4(-1 - tagged, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) {
                        break;
                    }
                    epoll_event event{};
                    event.events = EPOLLIN | EPOLLRDHUP;
                    event.data.fd = fd;
                    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
                    // Creates an empty buffer for the new connection.
                    requests[fd];
                }
                continue;
            }
            const int fd = tagged;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                // The client gave up; a delayed answer for it finds the descriptor closed.
                ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
                requests.erase(fd);
                socksStage.erase(fd);
                ::close(fd);
                continue;
            }
            std::string& request = requests[fd];
            request.append(buffer, static_cast<std::size_t>(got));
            if (behaviour.kind == FixtureBehaviour::Kind::kSocks5) {
                int& stage = socksStage[fd];
                // Consumes the greeting and then the connect request, replying to each as it
                // completes; bytes after them remain in the buffer as the HTTP request.
                while (stage < 2) {
                    const std::size_t length = Socks5MessageLength(request, stage == 1);
                    if (length == 0) {
                        break;
                    }
                    request.erase(0, length);
                    static constexpr char kChosen[] = {5, 0};
                    static constexpr char kConnected[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
                    if (stage == 0) {
                        ::send(fd, kChosen, sizeof kChosen, MSG_NOSIGNAL);
                    } else {
                        ::send(fd, kConnected, sizeof kConnected, MSG_NOSIGNAL);
                    }
                    ++stage;
                }
                // The handshake is still incomplete, so it waits for more bytes.
                if (stage < 2) {
                    continue;
                }
            }
            if (behaviour.kind == FixtureBehaviour::Kind::kKeepAlive) {
                // Every complete header block gets one keep-alive answer and the connection stays
                // registered; a body after the blank line is not skipped.
                for (std::size_t end = request.find("\r\n\r\n"); end != std::string::npos;
                     end = request.find("\r\n\r\n")) {
                    request.erase(0, end + 4);
                    ::send(fd, kept.data(), kept.size(), MSG_NOSIGNAL);
                }
                continue;
            }
            // Other kinds answer only once the full request headers have arrived.
            if (request.find("\r\n\r\n") == std::string::npos) {
                continue;
            }
            requests.erase(fd);
            socksStage.erase(fd);
            switch (behaviour.kind) {
            case FixtureBehaviour::Kind::kInstant:
            case FixtureBehaviour::Kind::kSocks5:
                ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
                answer(fd);
                break;
            case FixtureBehaviour::Kind::kDelayed:
                ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
                due.emplace(Clock::now() + std::chrono::milliseconds(behaviour.delayMs), fd);
                break;
            case FixtureBehaviour::Kind::kSilent:
            case FixtureBehaviour::Kind::kKeepAlive:
                break; // keep reading until the client closes
            }
        }
        // Runs after each wake, sending every answer whose time has come.
        while (!due.empty() && due.top().first <= Clock::now()) {
            answer(due.top().second);
            due.pop();
        }
    }
}

} // namespace

// Listeners are opened in the parent so ports_ is filled before the fork and the child inherits
// the descriptors.
FixtureProxies::FixtureProxies(int ports, FixtureBehaviour behaviour) {
    std::vector<int> listeners;
    for (int i = 0; i < ports; ++i) {
        int port = 0;
        listeners.push_back(Listen(port));
        ports_.push_back(port);
    }
    // The child never returns from Serve; if fork fails, child_ is negative and the destructor
    // skips the kill.
    child_ = ::fork();
    if (child_ == 0) {
        if (behaviour.niceSteps > 0) {
            // nice may legitimately return -1, so errno is cleared first and only a set errno
            // counts as failure.
            errno = 0;
            if (::nice(behaviour.niceSteps) == -1 && errno != 0) {
                std::perror("fixture proxies: nice");
            }
        }
        // Silent proxies hold every connection a run opens: thousands of them.
        rlimit files{};
        // Raises the soft descriptor limit to the hard one, since silent proxies keep every
        // accepted connection open.
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        Serve(listeners, behaviour);
    }
    // The parent closes its copies; the child keeps its own copies open.
    for (const int fd : listeners) {
        ::close(fd);
    }
}

// SIGKILL ends the endless serve loop, and waitpid reaps the child so it does not linger as a
// zombie.
FixtureProxies::~FixtureProxies() {
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
}

} // namespace pv::bench
