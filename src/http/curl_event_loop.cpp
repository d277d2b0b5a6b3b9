#include "http/curl_event_loop.h"

#include "http/curl_transfer.h"

#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

namespace pv::http {

namespace {

// How often the transfers' own limits are looked at: the most a resolution or a stall may
// outlast its limit by.
constexpr std::chrono::milliseconds kSweepStep{50};

} // namespace

CurlEventLoop::CurlEventLoop()
    : timer_(context_)
    , sweep_(context_)
    , pollSet_(context_) {
    InitialiseCurlOnce();
    multi_.reset(curl_multi_init());
    if (!multi_) {
        throw std::runtime_error("libcurl could not make a multi handle");
    }
    const int pollSet = ::epoll_create1(EPOLL_CLOEXEC);
    if (pollSet < 0) {
        throw std::runtime_error("no epoll set for the loop's sockets");
    }
    pollSet_.assign(pollSet);
    WaitForSockets();
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &CurlEventLoop::OnSocket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &CurlEventLoop::OnTimer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
}

CurlEventLoop::~CurlEventLoop() {
    // Transfers should have ended first; any left lose their part in the multi handle now, so
    // that their own end later touches nothing of the loop.
    const std::vector<CurlTransfer*> left(transfers_.begin(), transfers_.end());
    for (CurlTransfer* transfer : left) {
        transfer->Abort();
    }
    // libcurl tells of its sockets and timer while it cleans up: the members it reaches are
    // still here.
    multi_.reset();
}

void CurlEventLoop::Run() {
    context_.restart();
    const auto work = asio::make_work_guard(context_);
    context_.run();
}

void CurlEventLoop::RunFor(std::chrono::milliseconds wait) {
    context_.restart();
    context_.run_for(wait);
}

void CurlEventLoop::Post(std::function<void()> work) {
    asio::post(context_, std::move(work));
}

void CurlEventLoop::Stop() {
    context_.stop();
}

bool CurlEventLoop::Add(CurlTransfer& transfer) {
    CURL* easy = transfer.Easy();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlEventLoop::OnCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
        return false;
    }
    transfers_.insert(&transfer);
    if (!sweepArmed_) {
        ArmSweep();
    }
    return true;
}

void CurlEventLoop::Remove(CurlTransfer& transfer) {
    transfers_.erase(&transfer);
    curl_multi_remove_handle(multi_.get(), transfer.Easy());
}

int CurlEventLoop::OnSocket(CURL* easy, curl_socket_t socket, int what, void* self, void*) {
    static_cast<CurlEventLoop*>(self)->Watch(easy, socket, what);
    return 0;
}

int CurlEventLoop::OnTimer(CURLM*, long timeoutMs, void* self) {
    auto* loop = static_cast<CurlEventLoop*>(self);
    if (timeoutMs < 0) {
        loop->timer_.cancel();
        return 0;
    }
    // libcurl asks not to be called back into from here: the timer's handler does it.
    if (timeoutMs == 0) {
        // Asked after every new transfer: queued work costs no clock re-arm, as a timer
        // due at once would.
        loop->timer_.cancel();
        if (!loop->actNowQueued_) {
            loop->actNowQueued_ = true;
            asio::post(loop->context_, [loop] {
                loop->actNowQueued_ = false;
                loop->Act(CURL_SOCKET_TIMEOUT, 0);
            });
        }
        return 0;
    }
    loop->timer_.expires_after(std::chrono::milliseconds(timeoutMs));
    loop->timer_.async_wait([loop](const asio::error_code& error) {
        if (!error) {
            loop->Act(CURL_SOCKET_TIMEOUT, 0);
        }
    });
    return 0;
}

int CurlEventLoop::OnCloseSocket(void* self, curl_socket_t socket) {
    // Out of the loop's sight before the number can be handed to another socket.
    static_cast<CurlEventLoop*>(self)->Forget(socket);
    return ::close(socket);
}

void CurlEventLoop::Forget(curl_socket_t socket) {
    // Closing takes the socket out of the poll set.
    sockets_.erase(socket);
}

void CurlEventLoop::Watch(CURL* easy, curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
        // Left in the set until it closes, which mostly follows at once; one still open that
        // turns ready leaves the set then.
        const auto found = sockets_.find(socket);
        if (found != sockets_.end()) {
            found->second.wanted = CURL_POLL_NONE;
        }
        return;
    }
    const auto [found, added] = sockets_.try_emplace(socket);
    Watched& watched = found->second;
    // A socket libcurl let go may have closed without a word (the resolver's do), and this
    // may be another with its number.
    const bool mayBeStale = !added && watched.wanted == CURL_POLL_NONE;
    char* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    watched.transfer = reinterpret_cast<CurlTransfer*>(transfer);
    watched.wanted = what;
    if (added || mayBeStale) {
        watched.generation = ++nextGeneration_;
    }
    Register(socket, watched, mayBeStale);
}

void CurlEventLoop::Register(curl_socket_t socket, Watched& watched, bool mayBeStale) {
    const std::uint32_t events = ((watched.wanted & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) |
                                 ((watched.wanted & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
    if (watched.inSet == events && !mayBeStale) {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = (std::uint64_t{watched.generation} << 32) | static_cast<std::uint32_t>(socket);
    const int set = pollSet_.native_handle();
    int done = -1;
    if (watched.inSet != 0) {
        done = ::epoll_ctl(set, EPOLL_CTL_MOD, socket, &event);
        if (done != 0 && errno == ENOENT) {
            done = ::epoll_ctl(set, EPOLL_CTL_ADD, socket, &event);
        }
    } else {
        done = ::epoll_ctl(set, EPOLL_CTL_ADD, socket, &event);
        if (done != 0 && errno == EEXIST) {
            done = ::epoll_ctl(set, EPOLL_CTL_MOD, socket, &event);
        }
    }
    // Unwatchable: the transfer's limits or libcurl's own time-outs end it.
    watched.inSet = done == 0 ? events : 0;
}

void CurlEventLoop::WaitForSockets() {
    pollSet_.async_wait(asio::posix::descriptor_base::wait_read,
                        [this](const asio::error_code& error) {
                            if (error) {
                                return;
                            }
                            ActOnReadySockets();
                            WaitForSockets();
                        });
}

void CurlEventLoop::ActOnReadySockets() {
    // One batch a wakeup: sockets still ready after it wake the loop again, after the timers
    // and queued work that came due meanwhile.
    constexpr int kBatch = 256;
    std::array<epoll_event, kBatch> ready{};
    const int count = ::epoll_wait(pollSet_.native_handle(), ready.data(), kBatch, 0);
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = ready[static_cast<std::size_t>(i)];
        const auto socket = static_cast<curl_socket_t>(event.data.u64 & 0xffffffffu);
        const auto found = sockets_.find(socket);
        if (found == sockets_.end() ||
            found->second.generation != static_cast<std::uint32_t>(event.data.u64 >> 32)) {
            continue; // an earlier socket's, closed since
        }
        Watched& watched = found->second;
        if (watched.wanted == CURL_POLL_NONE) {
            ::epoll_ctl(pollSet_.native_handle(), EPOLL_CTL_DEL, socket, nullptr);
            watched.inSet = 0;
            continue;
        }
        // An error or a hang-up is news in either direction, as a read or write would
        // find.
        const bool failed = (event.events & (EPOLLERR | EPOLLHUP)) != 0;
        int select = 0;
        if ((watched.wanted & CURL_POLL_IN) != 0 && (failed || (event.events & EPOLLIN) != 0)) {
            select |= CURL_CSELECT_IN;
        }
        if ((watched.wanted & CURL_POLL_OUT) != 0 && (failed || (event.events & EPOLLOUT) != 0)) {
            select |= CURL_CSELECT_OUT;
        }
        if ((select & CURL_CSELECT_IN) != 0 && transfers_.contains(watched.transfer)) {
            watched.transfer->NoteActivity();
        }
        Act(socket, select);
    }
}

void CurlEventLoop::Act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_.get(), socket, events, &running);
    EndFinished();
}

void CurlEventLoop::EndFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        // The message does not outlive the handle's removal, which ending the transfer does.
        const CURLcode result = message->data.result;
        char* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        auto* ended = reinterpret_cast<CurlTransfer*>(transfer);
        if (transfers_.contains(ended)) {
            ended->EndOnLoop(result);
        }
    }
}

void CurlEventLoop::SweepLimits() {
    sweepArmed_ = false;
    const auto now = std::chrono::steady_clock::now();
    std::vector<CurlTransfer*> passed;
    for (CurlTransfer* transfer : transfers_) {
        std::optional<std::chrono::steady_clock::time_point> next;
        if (transfer->LimitPassed(now, next)) {
            passed.push_back(transfer);
        }
    }
    for (CurlTransfer* transfer : passed) {
        // An ended handler may have ended others meanwhile.
        if (transfers_.contains(transfer)) {
            transfer->EndOnLoop(CURLE_OPERATION_TIMEDOUT);
        }
    }
    if (!transfers_.empty()) {
        ArmSweep();
    }
}

void CurlEventLoop::ArmSweep() {
    sweepArmed_ = true;
    sweep_.expires_after(kSweepStep);
    sweep_.async_wait([this](const asio::error_code& error) {
        if (!error) {
            SweepLimits();
        }
    });
}

} // namespace pv::http
