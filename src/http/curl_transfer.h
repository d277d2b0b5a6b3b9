#pragma once

#include "http/curl_failure.h"
#include "http/curl_handles.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pv::http {

class CurlEventLoop;

// What arrived of the last response: a redirect or an interim response starts it over.
struct ReceivedResponse {
    std::string statusLine; // "HTTP/1.1 200 OK", without the line end
    std::vector<std::string> headerLines;
    std::string body;
    bool bodyCut = false; // the body reached its cap and the rest was not taken
};

// The bounds a transfer keeps that libcurl does not: name resolution, and a stall once the
// connection is up. Milliseconds; 0 or less is no limit.
struct TransferLimits {
    std::optional<int> resolveMs;
    int sendMs = 0;    // no bytes going out while the request body is sent
    int receiveMs = 0; // no bytes coming in otherwise
    std::size_t bodyCap = 0;
};

// One request's transfer: a fresh easy handle driven by the object's own multi handle on the
// calling thread, or by an event loop's. libcurl's callbacks fill the response; the driver
// ends the transfer when resolution or a stall outlasts its limit, which libcurl has no
// option for.
class CurlTransfer {
public:
    enum class State { kIdle, kRunning, kComplete, kFailed };
    using Clock = std::chrono::steady_clock;

    // The handles must exist. libcurl's callbacks point at the object, which therefore
    // never moves.
    CurlTransfer(EasyHandle easy, MultiHandle multi);
    // Transfers on `loop`, which calls `onEnded` on its thread when one ends by itself (not
    // when it is aborted); Drive then only tells whether it has. The loop must outlive it.
    CurlTransfer(EasyHandle easy, CurlEventLoop& loop, std::function<void()> onEnded);
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;
    ~CurlTransfer();

    // Ends any transfer under way and gives an easy handle for the next one, reset and with
    // the response callbacks installed, for the caller to set the request on.
    CURL* Prepare(const TransferLimits& limits);
    // Starts the prepared transfer; false when libcurl refuses it (the state is then Failed).
    bool Start();
    // Drives the transfer until it ends or `deadline` passes; true when it has ended.
    bool Drive(std::optional<Clock::time_point> deadline);
    // Ends the transfer and frees its connection at once; what arrived is gone.
    void Abort();

    State CurrentState() const { return state_; }
    // Why the transfer failed.
    const std::string& Failure() const { return failure_; }
    // What libcurl and the limits told of the failure; result CURLE_OK while there is none.
    const TransferReport& Report() const { return report_; }
    const ReceivedResponse& Received() const { return received_; }
    // The handle of the last transfer, for libcurl's reports on it.
    CURL* Easy() const { return easy_.get(); }

private:
    friend class CurlEventLoop;

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t ulTotal, curl_off_t ulNow);
    static int OnConnected(void* self, char*, char*, int, int);
    static int OnSocket(void* self, curl_socket_t, curlsocktype);

    void InstallCallbacks();
    void Detach();
    void Finish(CURLcode result);
    // The end of a limit passed by `now`, as a failure noted in the report; false while every
    // limit holds. Sets `nextLimit` to the earliest moment a limit can pass.
    bool LimitPassed(Clock::time_point now, std::optional<Clock::time_point>& nextLimit);
    // For the event loop: bytes arrived on the transfer's socket; the transfer ended with
    // `result`, and its ended handler is told.
    void NoteActivity();
    void EndOnLoop(CURLcode result);

    EasyHandle easy_;
    bool easyUsed_ = false; // a transfer has run on easy_
    MultiHandle multi_;
    CurlEventLoop* loop_ = nullptr;
    std::function<void()> onEnded_;
    bool attached_ = false;
    State state_ = State::kIdle;

    TransferLimits limits_;
    ReceivedResponse received_;
    std::string failure_;
    TransferReport report_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    // Stall detection: the last moment bytes moved, once connected.
    Clock::time_point lastProgress_{};
    bool connected_ = false;
    // Resolution is bounded until a socket is made for the resolved address.
    std::optional<Clock::time_point> resolveDeadline_;
    bool resolved_ = false;
    bool uploading_ = false;
    curl_off_t lastUploaded_ = 0;
};

} // namespace pv::http
