#include "http/curl_event_loop.h"

#include "http/curl_transfer.h"

#include <asio/executor_work_guard.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace pv::http {

namespace {

// How often the transfers' own limits are looked at: the most a resolution or a stall may
// outlast its limit by.
constexpr std::chrono::milliseconds kSweepStep{50};

} // namespace

// A socket libcurl asked the loop to watch. Handlers hold it, so that one still queued when
// libcurl lets the socket go finds it gone rather than freed.
struct CurlEventLoop::Watched {
    explicit Watched(asio::io_context& context)
        : descriptor(context) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t socket = CURL_SOCKET_BAD;
    int wanted = CURL_POLL_NONE;
    bool readArmed = false;
    bool writeArmed = false;
    bool gone = false;
    CurlTransfer* transfer = nullptr; // whose socket it is, for its stall clock
};

CurlEventLoop::CurlEventLoop()
    : timer_(context_)
    , sweep_(context_) {
    InitialiseCurlOnce();
    multi_.reset(curl_multi_init());
    if (!multi_) {
        throw std::runtime_error("libcurl could not make a multi handle");
    }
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
    for (auto& [socket, watched] : sockets_) {
        watched->gone = true;
        watched->descriptor.release();
    }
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
    const auto found = sockets_.find(socket);
    if (found == sockets_.end()) {
        return;
    }
    found->second->gone = true;
    found->second->descriptor.release();
    sockets_.erase(found);
}

void CurlEventLoop::Watch(CURL* easy, curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
        Forget(socket);
        return;
    }
    std::shared_ptr<Watched>& watched = sockets_[socket];
    if (!watched) {
        watched = std::make_shared<Watched>(context_);
        watched->socket = socket;
        asio::error_code error;
        watched->descriptor.assign(socket, error);
        if (error) {
            // Unwatchable: the transfer's limits or libcurl's own time-outs end it.
            sockets_.erase(socket);
            return;
        }
    }
    char* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    watched->transfer = reinterpret_cast<CurlTransfer*>(transfer);
    watched->wanted = what;
    if ((what & CURL_POLL_IN) != 0) {
        Arm(watched, true);
    }
    if ((what & CURL_POLL_OUT) != 0) {
        Arm(watched, false);
    }
}

void CurlEventLoop::Arm(const std::shared_ptr<Watched>& watched, bool forReading) {
    bool& armed = forReading ? watched->readArmed : watched->writeArmed;
    if (armed) {
        return;
    }
    armed = true;
    watched->descriptor.async_wait(
        forReading ? asio::posix::descriptor_base::wait_read
                   : asio::posix::descriptor_base::wait_write,
        [this, watched, forReading](const asio::error_code& error) {
            (forReading ? watched->readArmed : watched->writeArmed) = false;
            if (error || watched->gone) {
                return;
            }
            if (forReading && transfers_.contains(watched->transfer)) {
                watched->transfer->NoteActivity();
            }
            Act(watched->socket, forReading ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
            if (!watched->gone && (watched->wanted & (forReading ? CURL_POLL_IN : CURL_POLL_OUT))) {
                Arm(watched, forReading);
            }
        });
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
