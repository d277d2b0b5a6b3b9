#pragma once

#include "http/curl_handles.h"
#include "http/request_component.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace pv::http {

class CurlTransfer;

// Many transfers at once on one thread: one multi handle whose sockets and timer an Asio loop
// watches (libcurl's socket interface), so that a wakeup costs what the sockets with work
// cost, not what every transfer under way would. A transfer started on the loop ends by
// calling its ended handler on the loop's thread, its limits (resolution, stalls) kept as
// CurlTransfer::Drive keeps them. Only Post and Stop may be called from another thread;
// everything else, the transfers' requests included, belongs to the thread that runs it.
class CurlEventLoop {
public:
    CurlEventLoop();
    ~CurlEventLoop();
    CurlEventLoop(const CurlEventLoop&) = delete;
    CurlEventLoop& operator=(const CurlEventLoop&) = delete;

    // Runs the loop on the calling thread until Stop.
    void Run();
    // Runs what is ready and what becomes ready within `wait`; for a caller that owns the
    // thread between calls.
    void RunFor(std::chrono::milliseconds wait);
    // Queues `work` to run on the loop's thread.
    void Post(std::function<void()> work);
    // Makes Run return once the handler under way ends.
    void Stop();

    // Transfers under way.
    std::size_t Running() const { return transfers_.size(); }
    // For timers of the loop's own, whose handlers run on its thread.
    asio::io_context& Context() { return context_; }

private:
    friend class CurlTransfer;
    struct Watched;

    // For CurlTransfer: starts and ends its easy handle's part in the multi handle.
    bool Add(CurlTransfer& transfer);
    void Remove(CurlTransfer& transfer);

    static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* watched);
    static int OnTimer(CURLM* multi, long timeoutMs, void* self);
    static int OnCloseSocket(void* self, curl_socket_t socket);
    void Watch(CURL* easy, curl_socket_t socket, int what);
    // Stops watching `socket`, which libcurl lets go.
    void Forget(curl_socket_t socket);
    void Arm(const std::shared_ptr<Watched>& watched, bool forReading);
    // Tells libcurl of `socket`'s readiness (or of its timer), then ends what it finished.
    void Act(curl_socket_t socket, int events);
    void EndFinished();
    // Ends transfers whose limit passed and waits for the next.
    void SweepLimits();
    void ArmSweep();

    MultiHandle multi_;
    asio::io_context context_;
    asio::steady_timer timer_;
    asio::steady_timer sweep_;
    bool sweepArmed_ = false;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watched>> sockets_;
    std::unordered_set<CurlTransfer*> transfers_;
};

// A request component whose transfers run on `loop`, for requests sent asynchronously and
// told of their end by `onEnded` (on the loop's thread) rather than by waiting; then
// WaitForResponse(0) reads the end without waiting. Nothing when it cannot be made.
std::shared_ptr<RequestComponent> CreateCurlComponentOn(CurlEventLoop& loop,
                                                        std::function<void()> onEnded);

} // namespace pv::http
