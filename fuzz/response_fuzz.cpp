// The response path: a check's request goes through a loopback proxy that answers with the
// input's bytes, whatever they are, and every reading of the response must hold up. Going
// through the proxy keeps redirects and CONNECT tunnels on loopback too.
#include "fuzz_support.h"
#include "http/http_request.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace pv;

constexpr std::size_t kBodyCap = 8 * 1024 * 1024;

// Answers every connection with the same bytes after the request head has arrived, then
// closes it; serves until destroyed.
class CannedProxy {
public:
    explicit CannedProxy(std::string_view answer)
        : answer_(answer) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        PV_FUZZ_CHECK(listenFd_ >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        PV_FUZZ_CHECK(::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) == 0);
        PV_FUZZ_CHECK(::listen(listenFd_, 16) == 0);
        PV_FUZZ_CHECK(::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) ==
                      0);
        port_ = ntohs(address.sin_port);
        PV_FUZZ_CHECK(::pipe2(stopPipe_, O_CLOEXEC) == 0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CannedProxy() {
        const char stop = 0;
        PV_FUZZ_CHECK(::write(stopPipe_[1], &stop, 1) == 1);
        thread_.join();
        ::close(listenFd_);
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
    }
    CannedProxy(const CannedProxy&) = delete;
    CannedProxy& operator=(const CannedProxy&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    // Waits until `fd` can be read; false once the proxy is told to stop.
    bool WaitReadable(int fd) {
        pollfd waiting[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        while (::poll(waiting, 2, -1) < 0) {
        }
        return waiting[1].revents == 0;
    }
    void Serve() {
        while (WaitReadable(listenFd_)) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Answer(fd);
                ::close(fd);
            }
        }
    }
    void Answer(int fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (!WaitReadable(fd)) {
                return;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        std::string_view rest = answer_;
        while (!rest.empty()) {
            const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return;
            }
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    std::string_view answer_;
    int listenFd_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

bool HoldsZero(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

constexpr std::string_view kEarlierPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: a=1; path=/\r\n"
    "Content-Length: 4\r\nConnection: close\r\n\r\npage";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The request object has fetched a page before, as a thread's checks follow one another,
    // so that whatever a transfer leaves behind meets the input's response.
    http::HttpRequest request;
    request.SetTimeouts(1000, 1000, 1000, 1000);
    std::string url = "http://fuzz.invalid/check";
    {
        const CannedProxy earlier(kEarlierPage);
        request.SetProxy(earlier.Address());
        request.Open(url);
        request.Send();
        PV_FUZZ_CHECK(request.ResponseBodyBytes() == "page");
    }
    const CannedProxy proxy(std::string_view(reinterpret_cast<const char*>(data), size));
    request.SetProxy(proxy.Address());
    request.Open(url);
    request.Send();

    const int status = request.Status();
    PV_FUZZ_CHECK(status >= 0 && status <= 999);
    request.StatusText();
    const std::string headers = request.GetAllResponseHeaders();
    PV_FUZZ_CHECK(!HoldsZero(headers));
    PV_FUZZ_CHECK(request.ResponseBodyBytes().size() <= kBodyCap);
    PV_FUZZ_CHECK(!HoldsZero(request.ResponseBodyUtf8()));
    request.ResponseText();
    request.ResponseBodyText();
    request.GetResponseHeader("Content-Type");
    request.GetCookie("session");
    request.GetSetCookieHeaders();
    return 0;
}
