#pragma once

#include "serve/http_framing.h"
#include "server/stream_socket.h"
#include "server/tcp_server.h"

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pv::serve {

// How long a client may take over each read of its body, and how long it then waits for its
// answer once the body has been sent.
struct BodyTimes {
    std::chrono::milliseconds eachRead{10000};
    std::chrono::milliseconds afterSent{40000};
};

// A plain request's body as the gateway's tries send it: held whole, and so sent again to the
// next upstream when one fails; or, past what is held, streamed from the client as it comes,
// and then only once.
class RequestBody {
public:
    RequestBody() = default; // none
    static RequestBody Held(std::string bytes);
    // `start` went through `tracker` already; the rest comes from `client`, each read
    // within `times.eachRead`.
    static RequestBody Streamed(server::Connection& client, framing::BodyTracker tracker,
                                std::string start, BodyTimes times);

    // Whether it may go to another upstream: held, or none of it sent yet.
    bool Replayable() const { return client_ == nullptr || !started_; }
    bool IsStreamed() const { return client_ != nullptr; }
    // Whether streaming ended because the client went or sent no well-framed body.
    bool ClientFailed() const { return clientFailed_; }

    // Sends `head` and then the body to `upstream`; false when either side failed.
    asio::awaitable<bool> SendAfter(std::string_view head, server::StreamSocket& upstream);

    // What the client sent past the body: the start of its next request. Whole once the
    // body was held, or once a streamed body was sent.
    std::string TakeRest() { return std::move(rest_); }
    void SetRest(std::string rest) { rest_ = std::move(rest); }

private:
    std::string bytes_; // held: all of it; streamed: what came before the upstream was chosen
    std::string rest_;
    server::Connection* client_ = nullptr;
    std::optional<framing::BodyTracker> tracker_;
    BodyTimes times_;
    bool started_ = false;
    bool clientFailed_ = false;
};

// The outcome of reading a request's body before an upstream is chosen.
struct BodyReading {
    std::optional<RequestBody> body{}; // nothing: the client went
    int refusal = 0;                   // 400: chunks that are none
};

// Reads the body `framing` announces, whose first bytes are `afterHead`: held whole when it
// ends within `mostHeld` bytes, streamed past that. The rest of what came is kept in the
// body (TakeRest).
asio::awaitable<BodyReading> ReadRequestBody(server::Connection& client,
                                             framing::BodyFraming framing, std::string afterHead,
                                             std::size_t mostHeld, BodyTimes times);

} // namespace pv::serve
