#include "serve/http_exchange.h"

#include <charconv>
#include <strings.h>

namespace pv::serve {

asio::awaitable<std::optional<HttpRequest>> ReadHttpRequest(server::Connection& connection,
                                                            std::size_t maxBody,
                                                            std::chrono::milliseconds bodyTimeout,
                                                            std::string received) {
    std::size_t scanned = 0;
    std::size_t headEnd = judge::FindHeadEnd(received);
    while (headEnd == std::string::npos && received.size() < judge::kMaxHeadBytes) {
        const std::size_t got =
            co_await connection.ReadInto(received, judge::kMaxHeadBytes - received.size());
        if (got == 0) {
            co_return std::nullopt;
        }
        headEnd = judge::FindHeadEnd(received, scanned);
        scanned = received.size();
    }
    connection.SetEvictable(false);
    HttpRequest request;
    request.head = judge::ReadRequestHead(received);
    switch (request.head.status) {
    case judge::HeadStatus::kComplete:
        break;
    case judge::HeadStatus::kTooLarge:
        request.refusal = 431;
        co_return request;
    case judge::HeadStatus::kIncomplete:
    case judge::HeadStatus::kMalformed:
        request.refusal = 400;
        co_return request;
    }
    if (HeaderValue(request.head.request, "Transfer-Encoding")) {
        request.refusal = 411;
        co_return request;
    }
    const std::optional<std::string_view> length =
        HeaderValue(request.head.request, "Content-Length");
    std::size_t bodyLength = 0;
    if (length &&
        (std::from_chars(length->data(), length->data() + length->size(), bodyLength).ptr !=
             length->data() + length->size() ||
         length->empty())) {
        request.refusal = 400;
        co_return request;
    }
    if (bodyLength > maxBody) {
        request.refusal = 413;
        co_return request;
    }
    request.body = received.substr(headEnd);
    if (request.body.size() < bodyLength) {
        connection.SetDeadline(bodyTimeout);
        while (request.body.size() < bodyLength) {
            if (co_await connection.ReadInto(request.body, bodyLength - request.body.size()) == 0) {
                co_return std::nullopt;
            }
        }
    }
    if (request.body.size() > bodyLength) {
        request.rest = request.body.substr(bodyLength);
        request.body.resize(bodyLength);
    }
    co_return request;
}

std::optional<std::string_view> HeaderValue(const judge::JudgeRequest& request,
                                            std::string_view name) {
    for (const auto& [header, value] : request.headers) {
        if (header.size() == name.size() &&
            ::strncasecmp(header.data(), name.data(), name.size()) == 0) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

} // namespace pv::serve
