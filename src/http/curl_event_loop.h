#pragma once

#include "http/curl_handles.h"
#include "http/request_component.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
    // A socket libcurl asked the loop to watch.
    struct Watched {
        int wanted = 0;          // CURL_POLL_IN and CURL_POLL_OUT bits; none: libcurl let it go
        std::uint32_t inSet = 0; // the events the poll set has for it; 0: not in the set
        std::uint32_t generation = 0;     // tells a ready event of this socket from one of an
                                          // earlier socket with the same number
        CurlTransfer* transfer = nullptr; // whose socket it is, for its stall clock
    };

    // For CurlTransfer: starts and ends its easy handle's part in the multi handle.
    bool Add(CurlTransfer& transfer);
    void Remove(CurlTransfer& transfer);

    static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* watched);
    static int OnTimer(CURLM* multi, long timeoutMs, void* self);
    static int OnCloseSocket(void* self, curl_socket_t socket);
    void Watch(CURL* easy, curl_socket_t socket, int what);
    // Stops watching `socket`, which libcurl closes.
    void Forget(curl_socket_t socket);
    // Puts what libcurl wants of `socket` in the poll set.
    void Register(curl_socket_t socket, Watched& watched, bool mayBeStale);
    void WaitForSockets();
    // Tells libcurl of the sockets the poll set finds ready.
    void ActOnReadySockets();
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
    bool actNowQueued_ = false;
    // libcurl's sockets are watched in an epoll set of the loop's own, which the loop watches
    // as one descriptor: a socket costs the set one call when libcurl first wants it and one
    // when it wants something else, and none when it closes.
    asio::posix::stream_descriptor pollSet_;
    std::uint32_t nextGeneration_ = 0;
    std::unordered_map<curl_socket_t, Watched> sockets_;
    std::unordered_set<CurlTransfer*> transfers_;
};

// A request component whose transfers run on `loop`, for requests sent asynchronously and
// told of their end by `onEnded` (on the loop's thread) rather than by waiting; then
// WaitForResponse(0) reads the end without waiting. Nothing when it cannot be made.
std::shared_ptr<RequestComponent> CreateCurlComponentOn(CurlEventLoop& loop,
                                                        std::function<void()> onEnded);

} // namespace pv::http
