#include "serve/request_body.h"

#include <algorithm>
#include <vector>

namespace pv::serve {

namespace {

constexpr std::size_t kStreamChunk = 64 * 1024;

} // namespace

RequestBody RequestBody::Held(std::string bytes) {
    RequestBody body;
    body.bytes_ = std::move(bytes);
    return body;
}

RequestBody RequestBody::Streamed(server::Connection& client, framing::BodyTracker tracker,
                                  std::string start, BodyTimes times) {
    RequestBody body;
    body.bytes_ = std::move(start);
    body.client_ = &client;
    body.tracker_ = std::move(tracker);
    body.times_ = times;
    return body;
}

asio::awaitable<bool> RequestBody::SendAfter(std::string_view head,
                                             server::StreamSocket& upstream) {
    if (client_ == nullptr) {
        std::string bytes;
        bytes.reserve(head.size() + bytes_.size());
        bytes.append(head).append(bytes_);
        const bool sent = co_await upstream.WriteAll(bytes);
        co_return sent;
    }
    started_ = true;
    std::string first;
    first.reserve(head.size() + bytes_.size());
    first.append(head).append(bytes_);
    std::string().swap(bytes_);
    const bool firstSent = co_await upstream.WriteAll(first);
    if (!firstSent) {
        co_return false;
    }
    std::vector<char> buffer(kStreamChunk);
    while (!tracker_->Ended()) {
        client_->SetDeadline(times_.eachRead);
        const std::size_t got = co_await client_->ReadSome(asio::buffer(buffer));
        const std::string_view bytes(buffer.data(), got);
        const std::size_t used = tracker_->Take(bytes);
        if (got == 0 || tracker_->Failed()) {
            clientFailed_ = true;
            co_return false;
        }
        upstream.SetDeadline(times_.eachRead);
        const std::string_view part = bytes.substr(0, used);
        const bool sent = co_await upstream.WriteAll(part);
        if (!sent) {
            co_return false;
        }
        rest_.append(bytes.substr(used));
    }
    client_->SetDeadline(times_.afterSent);
    co_return true;
}

asio::awaitable<BodyReading> ReadRequestBody(server::Connection& client,
                                             framing::BodyFraming framing, std::string afterHead,
                                             std::size_t mostHeld, BodyTimes times) {
    framing::BodyTracker tracker(framing);
    std::string held;
    std::string pending = std::move(afterHead);
    for (;;) {
        const std::size_t used = tracker.Take(pending);
        held.append(pending, 0, used);
        pending.erase(0, used);
        if (tracker.Failed()) {
            co_return BodyReading{.refusal = 400};
        }
        if (tracker.Ended()) {
            RequestBody body = RequestBody::Held(std::move(held));
            body.SetRest(std::move(pending));
            co_return BodyReading{.body = std::move(body)};
        }
        // A length past what is held is known at once: it streams from the start.
        if (held.size() >= mostHeld ||
            (framing.kind == framing::BodyKind::kLength && framing.length > mostHeld)) {
            co_return BodyReading{
                .body = RequestBody::Streamed(client, std::move(tracker), std::move(held), times)};
        }
        client.SetDeadline(times.eachRead);
        const std::size_t got = co_await client.ReadInto(
            pending, std::min<std::size_t>(kStreamChunk, mostHeld - held.size() + 1));
        if (got == 0) {
            co_return BodyReading{};
        }
    }
}

} // namespace pv::serve
