#include "judge/judge_server.h"

#include "judge/ip_address.h"
#include "judge/judge_echo.h"
#include "judge/judge_request.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace pv::judge {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
// How long, and how much, a refused client's further bytes are read and dropped before its
// connection closes.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kMostDrainedBytes = 4 << 20;
// Descriptors kept free of clients: the listener, epoll, the stop event, logs.
constexpr std::size_t kSpareFiles = 16;

std::string_view ReasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

std::string Response(int status, std::string_view body, bool withBody) {
    std::string response = "HTTP/1.1 " + std::to_string(status) + " ";
    response.append(ReasonOf(status));
    response.append("\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ");
    response.append(std::to_string(body.size()));
    response.append("\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n");
    if (status == 405) {
        response.append("Allow: GET, HEAD\r\n");
    }
    response.append("Connection: close\r\n\r\n");
    if (withBody) {
        response.append(body);
    }
    return response;
}

// Raises the open-file limit to its hard limit; returns how many files may be open.
std::size_t RaiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    ListenAddress listen;
    std::string_view port = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        listen.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (!CanonicalAddress(listen.host) || listen.host.find(':') == std::string::npos) {
            return std::nullopt;
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        listen.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (listen.host.find(':') != std::string::npos ||
            (!listen.host.empty() && !CanonicalAddress(listen.host))) {
            return std::nullopt;
        }
    }
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos) {
        return std::nullopt;
    }
    const int number = std::stoi(std::string(port));
    if (number > 65535) {
        return std::nullopt;
    }
    listen.port = static_cast<std::uint16_t>(number);
    return listen;
}

JudgeServer::JudgeServer(JudgeServerOptions options, std::ostream* log)
    : options_(std::move(options))
    , log_(log) {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

JudgeServer::~JudgeServer() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
    }
}

bool JudgeServer::Listen(std::string& error) {
    const std::size_t files = RaiseFileLimit();
    options_.maxConnections = std::max<std::size_t>(
        1, std::min(options_.maxConnections, files > kSpareFiles * 2 ? files - kSpareFiles : 1));
    sockaddr_storage address{};
    socklen_t length = 0;
    const std::string& host = options_.listen.host;
    const bool v6 = host.empty() || host.find(':') != std::string::npos;
    if (v6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(options_.listen.port);
        in6.sin6_addr = in6addr_any;
        if (!host.empty() && ::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) != 1) {
            error = "not an address: " + host;
            return false;
        }
        length = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(address);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(options_.listen.port);
        if (::inet_pton(AF_INET, host.c_str(), &in4.sin_addr) != 1) {
            error = "not an address: " + host;
            return false;
        }
        length = sizeof in4;
    }
    listenFd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 && host.empty()) {
        // No IPv6 on this machine: every IPv4 address instead.
        auto& in4 = reinterpret_cast<sockaddr_in&>(address);
        address = {};
        in4.sin_family = AF_INET;
        in4.sin_port = htons(options_.listen.port);
        length = sizeof in4;
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (listenFd_ < 0 || stopFd_ < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const int yes = 1;
    const int no = 0;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (address.ss_family == AF_INET6 && host.empty()) {
        ::setsockopt(listenFd_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0) {
        error = std::string("cannot listen: ") + std::strerror(errno);
        return false;
    }
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ =
            ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                                : reinterpret_cast<sockaddr_in&>(address).sin_port);
    }
    return true;
}

void JudgeServer::Stop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
}

std::size_t JudgeServer::OpenConnections() const {
    return openConnections_.load();
}

// The event loop: connections by descriptor, and two queues of (descriptor, generation) in
// the order their time-outs fall, one for clients still sending their head and one for
// clients taking their answer; all time-outs of a queue are equally long, so its front is
// always the next to end.
class JudgeServer::Loop {
public:
    explicit Loop(JudgeServer& server)
        : server_(server)
        , options_(server.options_) {}

    void Run() {
        epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epollFd_ < 0) {
            return;
        }
        Watch(server_.listenFd_, EPOLLIN, EPOLL_CTL_ADD);
        Watch(server_.stopFd_, EPOLLIN, EPOLL_CTL_ADD);
        std::vector<epoll_event> events(256);
        bool stopping = false;
        while (!stopping) {
            const int count =
                ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), WaitMs());
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                if (fd == server_.stopFd_) {
                    stopping = true;
                } else if (fd == server_.listenFd_) {
                    AcceptAll();
                } else if (IsOpen(fd) && connections_[fd].draining) {
                    Drain(fd);
                } else if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP) && IsOpen(fd) &&
                           !connections_[fd].answering) {
                    ReadFrom(fd);
                } else if (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP) && IsOpen(fd)) {
                    WriteTo(fd);
                }
            }
            EndOverdue();
            FlushLog();
        }
        for (int fd = 0; fd < static_cast<int>(connections_.size()); ++fd) {
            if (IsOpen(fd)) {
                Close(fd);
            }
        }
        FlushLog();
        ::close(epollFd_);
    }

private:
    struct Connection {
        bool open = false;
        bool answering = false; // the head has been read; the answer is being sent
        // The answer refused a head the client may still be sending: once it is sent, what
        // comes is read and dropped for a while, so that closing on unread bytes does not
        // reset the connection before the client has read the answer.
        bool lingerAfterAnswer = false;
        bool draining = false;
        std::size_t drained = 0;
        std::uint64_t generation = 0;
        Clock::time_point deadline;
        std::string received;
        std::size_t scanned = 0;
        std::string answer;
        std::size_t sent = 0;
        char peer[INET6_ADDRSTRLEN] = {};
        unsigned peerPort = 0;
    };
    struct Due {
        int fd;
        std::uint64_t generation;
    };

    void Watch(int fd, std::uint32_t events, int operation) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(epollFd_, operation, fd, &event);
    }

    bool IsOpen(int fd) const {
        return fd >= 0 && fd < static_cast<int>(connections_.size()) && connections_[fd].open;
    }

    bool IsCurrent(const Due& due) const {
        return IsOpen(due.fd) && connections_[due.fd].generation == due.generation;
    }

    // Until the next time-out, at most a second.
    int WaitMs() {
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        for (std::deque<Due>* queue : {&reading_, &answering_, &draining_}) {
            while (!queue->empty() && !IsCurrent(queue->front())) {
                queue->pop_front();
            }
            if (!queue->empty()) {
                next = std::min(next, connections_[queue->front().fd].deadline);
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left + 1, 0, 1000));
    }

    void AcceptAll() {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(server_.listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if ((errno == EMFILE || errno == ENFILE) && EvictOldestReader()) {
                    continue;
                }
                if (errno == EMFILE || errno == ENFILE) {
                    // Nothing to make room with: wait for a connection to end.
                    Watch(server_.listenFd_, 0, EPOLL_CTL_MOD);
                    acceptPaused_ = true;
                }
                return;
            }
            if (open_ >= options_.maxConnections && !EvictOldestReader()) {
                ::close(fd);
                continue;
            }
            Open(fd, peer);
        }
    }

    void Open(int fd, const sockaddr_storage& peer) {
        if (fd >= static_cast<int>(connections_.size())) {
            connections_.resize(static_cast<std::size_t>(fd) + 64);
        }
        Connection& connection = connections_[fd];
        connection.open = true;
        connection.answering = false;
        connection.lingerAfterAnswer = false;
        connection.draining = false;
        connection.drained = 0;
        connection.generation = ++generations_;
        connection.deadline = Clock::now() + options_.headTimeout;
        connection.scanned = 0;
        connection.sent = 0;
        char text[INET6_ADDRSTRLEN] = {};
        if (peer.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
            ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
            connection.peerPort = ntohs(in6.sin6_port);
        } else {
            const auto& in4 = reinterpret_cast<const sockaddr_in&>(peer);
            ::inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
            connection.peerPort = ntohs(in4.sin_port);
        }
        // A dual-stack listener sees IPv4 clients as ::ffff:a.b.c.d.
        const std::string spelled = CanonicalAddress(text).value_or(text);
        std::snprintf(connection.peer, sizeof connection.peer, "%s", spelled.c_str());
        reading_.push_back({fd, connection.generation});
        ++open_;
        server_.openConnections_.store(open_);
        Watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
    }

    void Close(int fd) {
        Connection& connection = connections_[fd];
        connection.open = false;
        // Give the memory back: thousands of idle clients must not keep it.
        std::string().swap(connection.received);
        std::string().swap(connection.answer);
        ::close(fd);
        --open_;
        server_.openConnections_.store(open_);
        if (acceptPaused_) {
            Watch(server_.listenFd_, EPOLLIN, EPOLL_CTL_MOD);
            acceptPaused_ = false;
        }
    }

    bool EvictOldestReader() {
        while (!reading_.empty()) {
            const Due due = reading_.front();
            reading_.pop_front();
            if (IsCurrent(due) && !connections_[due.fd].answering) {
                Close(due.fd);
                return true;
            }
        }
        return false;
    }

    void ReadFrom(int fd) {
        Connection& connection = connections_[fd];
        char chunk[kReadChunk];
        for (;;) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got == 0 ||
                (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                Close(fd);
                return;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            connection.received.append(chunk, static_cast<std::size_t>(got));
            const std::size_t end = FindHeadEnd(connection.received, connection.scanned);
            if (end != std::string::npos || connection.received.size() >= kMaxHeadBytes) {
                Answer(fd);
                return;
            }
            connection.scanned = connection.received.size();
        }
    }

    void Answer(int fd) {
        Connection& connection = connections_[fd];
        const HeadReading reading = ReadRequestHead(connection.received);
        int status = 200;
        std::string body;
        switch (reading.status) {
        case HeadStatus::kComplete:
            if (reading.request.method == "GET" || reading.request.method == "HEAD") {
                body = JudgeEchoPage(reading.request, connection.peer, connection.peerPort);
            } else {
                status = 405;
                body = "Only GET and HEAD are answered.\n";
            }
            break;
        case HeadStatus::kIncomplete: // cannot be: the head ended or filled the limit
        case HeadStatus::kMalformed:
            status = 400;
            body = "Malformed request.\n";
            break;
        case HeadStatus::kTooLarge:
            status = 431;
            body = "Request head too large.\n";
            break;
        }
        const bool withBody =
            !(reading.status == HeadStatus::kComplete && reading.request.method == "HEAD");
        Log(connection, reading, status, withBody ? body.size() : 0);
        connection.lingerAfterAnswer = reading.status != HeadStatus::kComplete;
        connection.answer = Response(status, body, withBody);
        std::string().swap(connection.received);
        connection.answering = true;
        connection.generation = ++generations_;
        connection.deadline = Clock::now() + options_.writeTimeout;
        if (WriteTo(fd)) {
            answering_.push_back({fd, connection.generation});
            Watch(fd, EPOLLOUT, EPOLL_CTL_MOD);
        }
    }

    // Sends what is left of the answer; closes the connection once it is all sent or the
    // client is gone. True while some is left.
    bool WriteTo(int fd) {
        Connection& connection = connections_[fd];
        while (connection.sent < connection.answer.size()) {
            const ssize_t put = ::send(fd, connection.answer.data() + connection.sent,
                                       connection.answer.size() - connection.sent, MSG_NOSIGNAL);
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                break;
            }
            connection.sent += static_cast<std::size_t>(put);
        }
        if (connection.sent == connection.answer.size() && connection.lingerAfterAnswer &&
            ::shutdown(fd, SHUT_WR) == 0) {
            connection.draining = true;
            connection.generation = ++generations_;
            connection.deadline = Clock::now() + kLingerTime;
            std::string().swap(connection.answer);
            draining_.push_back({fd, connection.generation});
            Watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
            return false;
        }
        Close(fd);
        return false;
    }

    // Reads and drops what a refused client still sends, until it closes, sends too much or
    // its time is up.
    void Drain(int fd) {
        Connection& connection = connections_[fd];
        char chunk[kReadChunk];
        for (;;) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            connection.drained += got > 0 ? static_cast<std::size_t>(got) : 0;
            if (got <= 0 || connection.drained > kMostDrainedBytes) {
                Close(fd);
                return;
            }
        }
    }

    void EndOverdue() {
        const Clock::time_point now = Clock::now();
        for (std::deque<Due>* queue : {&reading_, &answering_, &draining_}) {
            while (!queue->empty()) {
                const Due due = queue->front();
                if (IsCurrent(due) && connections_[due.fd].deadline > now) {
                    break;
                }
                queue->pop_front();
                if (IsCurrent(due)) {
                    Close(due.fd);
                }
            }
        }
    }

    void Log(const Connection& connection, const HeadReading& reading, int status,
             std::size_t bytes) {
        if (server_.log_ == nullptr) {
            return;
        }
        logBuffer_.append(connection.peer).append(" \"");
        if (reading.status == HeadStatus::kComplete) {
            logBuffer_.append(reading.request.method)
                .append(" ")
                .append(reading.request.target)
                .append(" ")
                .append(reading.request.version);
        } else {
            logBuffer_.append("-");
        }
        logBuffer_.append("\" ")
            .append(std::to_string(status))
            .append(" ")
            .append(std::to_string(bytes))
            .append("\n");
    }

    void FlushLog() {
        if (!logBuffer_.empty()) {
            *server_.log_ << logBuffer_ << std::flush;
            logBuffer_.clear();
        }
    }

    JudgeServer& server_;
    const JudgeServerOptions& options_;
    int epollFd_ = -1;
    std::vector<Connection> connections_;
    std::deque<Due> reading_;
    std::deque<Due> answering_;
    std::deque<Due> draining_;
    std::uint64_t generations_ = 0;
    std::size_t open_ = 0;
    bool acceptPaused_ = false;
    std::string logBuffer_;
};

void JudgeServer::Serve() {
    if (listenFd_ < 0) {
        return;
    }
    Loop(*this).Run();
}

} // namespace pv::judge
