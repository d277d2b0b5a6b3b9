/*
 * Runs one request's libcurl transfer and collects its response, on the object's own multi handle
 * or on an event loop. Prepare must come first: it detaches any earlier transfer, resets the easy
 * handle and installs static callbacks that get `this` as their data. Start then attaches the
 * handle, and Drive pumps the own multi handle until libcurl reports the end or a limit passes.
 * The callbacks fill received_ and update lastProgress_, connected_, resolved_ and uploading_,
 * which LimitPassed reads to enforce the resolve and stall bounds. Finish and Abort both detach,
 * then set the final state and failure text.
 */
#include "http/curl_transfer.h"

#include "http/curl_event_loop.h"
#include "http/response_headers.h"

#include <algorithm>
#include <cstdio>

namespace pv::http {

CurlTransfer::CurlTransfer(EasyHandle easy, MultiHandle multi)
    : easy_(std::move(easy))
    , multi_(std::move(multi)) {}

CurlTransfer::CurlTransfer(EasyHandle easy, CurlEventLoop& loop, std::function<void()> onEnded)
    : easy_(std::move(easy))
    , loop_(&loop)
    , onEnded_(std::move(onEnded)) {}

// The handle is removed from the multi handle or loop while both still exist, before either is
// released.
CurlTransfer::~CurlTransfer() {
    Detach();
    if (multi_) {
        KeepMultiHandle(std::move(multi_));
    }
}

std::size_t CurlTransfer::OnBody(char* data, std::size_t size, std::size_t count, void* raw) {
    auto* self = static_cast<CurlTransfer*>(raw);
    ReceivedResponse& received = self->received_;
    const std::size_t bytes = size * count;
    self->lastProgress_ = Clock::now();
    const std::size_t cap = self->limits_.bodyCap;
    // This cannot underflow even if the body already exceeds the cap. With a cap of 1000, 900
    // bytes held and 300 arriving, room is 100, so 100 are kept and the transfer is cut.
    const std::size_t room = cap - std::min(cap, received.body.size());
    if (bytes > room) {
        // The rest is not wanted: keep what fits and end the transfer here.
        received.body.append(data, room);
        received.bodyCut = true;
        // Taking fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR, which Finish
        // accepts as complete because bodyCut is set.
        return 0;
    }
    received.body.append(data, bytes);
    return bytes;
}

std::size_t CurlTransfer::OnHeader(char* data, std::size_t size, std::size_t count, void* raw) {
    auto* self = static_cast<CurlTransfer*>(raw);
    const std::size_t bytes = size * count;
    self->lastProgress_ = Clock::now();
    const std::string_view line = TrimHeaderBlanks(std::string_view(data, bytes));
    if (line.substr(0, 5) == "HTTP/") {
        // A new response begins (after a redirect or an interim response): start over.
        self->received_ = ReceivedResponse();
        self->received_.statusLine = line;
    } else if (!line.empty()) {
        self->received_.headerLines.emplace_back(line);
    }
    return bytes;
}

int CurlTransfer::OnProgress(void* raw, curl_off_t, curl_off_t, curl_off_t ulTotal,
                             curl_off_t ulNow) {
    auto* self = static_cast<CurlTransfer*>(raw);
    // libcurl calls this periodically even when nothing moves, so only a changed upload count
    // counts as progress; otherwise a stalled upload would never time out.
    if (ulNow != self->lastUploaded_) {
        self->lastUploaded_ = ulNow;
        self->lastProgress_ = Clock::now();
    }
    // This chooses which stall limit applies: send while a known-size body is still going out,
    // receive otherwise.
    self->uploading_ = ulTotal > 0 && ulNow < ulTotal;
    return 0;
}

int CurlTransfer::OnSocket(void* raw, curl_socket_t, curlsocktype) {
    // A socket is made only for an address that name resolution has found.
    static_cast<CurlTransfer*>(raw)->resolved_ = true;
    return CURL_SOCKOPT_OK;
}

int CurlTransfer::OnConnected(void* raw, char*, char*, int, int) {
    // The connection is up and the request about to go out: from now on, stalls count.
    auto* self = static_cast<CurlTransfer*>(raw);
    self->connected_ = true;
    self->lastProgress_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

void CurlTransfer::InstallCallbacks() {
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CurlTransfer::OnConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlTransfer::OnSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
}

CURL* CurlTransfer::Prepare(const TransferLimits& limits) {
    // The handle must leave the multi handle before it is reset or replaced.
    Detach();
    // A second transfer of this object gets a handle of its own too (see curl_handles.h).
    if (easyUsed_) {
        // If curl_easy_init fails, the used handle is reset and reused instead.
        if (EasyHandle fresh(curl_easy_init()); fresh) {
            easy_ = std::move(fresh);
        }
    }
    easyUsed_ = true;
    // The reset wipes the previous request's options, callbacks included, so InstallCallbacks must
    // follow it.
    curl_easy_reset(easy_.get());
    InstallCallbacks();

    limits_ = limits;
    received_ = {};
    failure_.clear();
    report_ = {};
    errorBuffer_[0] = '\0';
    connected_ = false;
    resolved_ = false;
    uploading_ = false;
    lastUploaded_ = 0;
    state_ = State::kIdle;
    resolveDeadline_.reset();
    lastProgress_ = Clock::now();
    if (limits_.resolveMs) {
        // The resolve bound runs from this call. With resolveMs 5000, name resolution must reach a
        // socket within 5 s of Prepare.
        resolveDeadline_ = lastProgress_ + std::chrono::milliseconds(*limits_.resolveMs);
    }
    return easy_.get();
}

bool CurlTransfer::Start() {
    const bool added = loop_ != nullptr
                           ? loop_->Add(*this)
                           : curl_multi_add_handle(multi_.get(), easy_.get()) == CURLM_OK;
    if (!added) {
        state_ = State::kFailed;
        failure_ = "the request could not be started";
        // This lets Report show a start failure the same way as a libcurl failure.
        report_.result = CURLE_FAILED_INIT;
        return false;
    }
    attached_ = true;
    state_ = State::kRunning;
    return true;
}

void CurlTransfer::Detach() {
    if (attached_) {
        if (loop_ != nullptr) {
            loop_->Remove(*this);
        } else {
            curl_multi_remove_handle(multi_.get(), easy_.get());
        }
        attached_ = false;
    }
}

void CurlTransfer::NoteActivity() {
    // Bytes arriving a few at a time are progress even before libcurl has a whole header
    // line to show for them.
    if (connected_) {
        lastProgress_ = Clock::now();
    }
}

void CurlTransfer::EndOnLoop(CURLcode result) {
    Finish(result);
    // The handler may end this object's owner, and the object with it.
    const std::function<void()> ended = onEnded_;
    if (ended) {
        ended();
    }
}

void CurlTransfer::Abort() {
    Detach();
    // An abort before any Prepare and Start leaves the state Idle rather than Failed.
    if (state_ != State::kIdle) {
        state_ = State::kFailed;
        failure_ = "the request was aborted";
    }
}

void CurlTransfer::Finish(CURLcode result) {
    Detach();
    // A write error after bodyCut is the cut made by OnBody, so the response counts as complete
    // with a shortened body.
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && received_.bodyCut)) {
        state_ = State::kComplete;
        failure_.clear();
        return;
    }
    state_ = State::kFailed;
    // The error buffer holds libcurl's detail or LimitPassed's message; curl_easy_strerror is used
    // only when it is empty.
    failure_ = errorBuffer_[0] != '\0' ? std::string(errorBuffer_) : curl_easy_strerror(result);
    report_.result = result;
    CURL* easy = easy_.get();
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &report_.osErrno);
    curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &report_.proxyError);
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &report_.connectCode);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
    // The prerequisite callback marks a connection even when libcurl reports no connect time.
    report_.reachedHost = connectTime > 0 || connected_;
}

bool CurlTransfer::LimitPassed(Clock::time_point now, std::optional<Clock::time_point>& nextLimit) {
    nextLimit.reset();
    // The resolve deadline applies only until OnSocket sees a socket being made.
    if (resolveDeadline_ && !resolved_) {
        if (now >= *resolveDeadline_) {
            std::snprintf(errorBuffer_, sizeof errorBuffer_,
                          "no address found in %d ms: the resolve time-out ran out",
                          *limits_.resolveMs);
            report_.resolveLimit = true;
            return true;
        }
        nextLimit = resolveDeadline_;
    }
    // Once connected, a stall longer than the send or receive limit ends the request.
    const int stallMs = uploading_ ? limits_.sendMs : limits_.receiveMs;
    if (connected_ && stallMs > 0) {
        // Measured from the last progress. With receiveMs 30000 and the last bytes at t, the
        // request ends at t+30 s.
        const Clock::time_point stallDeadline = lastProgress_ + std::chrono::milliseconds(stallMs);
        if (now >= stallDeadline) {
            std::snprintf(errorBuffer_, sizeof errorBuffer_,
                          "no data for %d ms: the %s time-out ran out", stallMs,
                          uploading_ ? "send" : "receive");
            report_.stallLimit = true;
            return true;
        }
        nextLimit = nextLimit ? std::min(*nextLimit, stallDeadline) : stallDeadline;
    }
    return false;
}

bool CurlTransfer::Drive(std::optional<Clock::time_point> deadline) {
    // A transfer that was never started also returns true.
    if (state_ != State::kRunning) {
        return true;
    }
    if (loop_ != nullptr) {
        return false; // the loop drives it
    }
    while (true) {
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            // Messages for other handles on the multi handle are skipped.
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
                Finish(message->data.result);
                return true;
            }
        }
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> nextLimit;
        // Limits are checked only after libcurl's own end was read, so a transfer that finished in
        // this pass is not reported as timed out.
        if (LimitPassed(now, nextLimit)) {
            Finish(CURLE_OPERATION_TIMEDOUT);
            return true;
        }
        // The caller's deadline only pauses driving; the transfer keeps running for a later Drive.
        if (deadline && now >= *deadline) {
            return false;
        }
        // Sleep until the sockets have work, libcurl wants to run, or a limit is reached.
        long wait = 1000;
        curl_multi_timeout(multi_.get(), &wait);
        auto until = [&](Clock::time_point point) {
            return static_cast<long>(
                std::chrono::ceil<std::chrono::milliseconds>(point - now).count());
        };
        // A negative wait means libcurl has no timer set; the sleep is then capped at one second.
        long limit = wait < 0 ? 1000 : wait;
        if (deadline) {
            limit = std::min(limit, until(*deadline));
        }
        if (nextLimit) {
            limit = std::min(limit, until(*nextLimit));
        }
        // A limit already reached skips the poll and loops at once to perform and check again.
        if (limit > 0) {
            int active = 0;
            curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(limit), &active);
            if (active > 0) {
                // Socket activity refreshes lastProgress_ once connected, through NoteActivity.
                NoteActivity();
            }
        }
    }
}

} // namespace pv::http
