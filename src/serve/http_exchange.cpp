/*
 * Reads one HTTP request off a connection in two stages. ReadRequestHead reads until the head's
 * end is found or the head limit is reached, then parses the head and turns its status into a
 * refusal code. ReadHttpRequest builds on it: it checks the framing headers, then reads exactly
 * the Content-Length body and keeps any bytes past it in `rest`. Both return nothing only when a
 * read returns zero bytes before the bytes they need have arrived.
 */
#include "serve/http_exchange.h"

#include "serve/http_framing.h"

#include <strings.h>

namespace pv::serve {

asio::awaitable<std::optional<RequestHeadRead>> ReadRequestHead(server::Connection& connection,
                                                                std::string received) {
    // How much of `received` an earlier search already covered; it is passed to FindHeadEnd so a
    // search after a read can start from there rather than from byte 0.
    std::size_t scanned = 0;
    std::size_t headEnd = server::FindHeadEnd(received);
    // Each read asks for at most the room left under kMaxHeadBytes, so the loop ends either with a
    // head end or with the buffer at its limit.
    while (headEnd == std::string::npos && received.size() < server::kMaxHeadBytes) {
        const std::size_t got =
            co_await connection.ReadInto(received, server::kMaxHeadBytes - received.size());
        if (got == 0) {
            co_return std::nullopt;
        }
        headEnd = server::FindHeadEnd(received, scanned);
        scanned = received.size();
    }
    connection.SetEvictable(false);
    RequestHeadRead read;
    // The head is parsed from all of `received` even when no end was found; the parser's status,
    // not the loop, decides between whole, too large, incomplete and malformed.
    read.head = server::ReadRequestHead(received);
    switch (read.head.status) {
    case server::HeadStatus::kComplete:
        read.afterHead = received.substr(headEnd);
        break;
    case server::HeadStatus::kTooLarge:
        read.refusal = 431;
        break;
    case server::HeadStatus::kIncomplete:
    case server::HeadStatus::kMalformed:
        read.refusal = 400;
        break;
    }
    co_return read;
}

asio::awaitable<std::optional<HttpRequest>> ReadHttpRequest(server::Connection& connection,
                                                            std::size_t maxBody,
                                                            std::chrono::milliseconds bodyTimeout,
                                                            std::string received) {
    std::optional<RequestHeadRead> read = co_await ReadRequestHead(connection, std::move(received));
    if (!read) {
        co_return std::nullopt;
    }
    HttpRequest request;
    request.head = std::move(read->head);
    request.refusal = read->refusal;
    if (request.refusal != 0) {
        co_return request;
    }
    // Any Transfer-Encoding, chunked included, is refused here: this reader only takes bodies
    // framed by Content-Length.
    if (HeaderValue(request.head.request, "Transfer-Encoding")) {
        request.refusal = 411;
        co_return request;
    }
    const std::optional<std::size_t> bodyLength = BodyLength(request.head.request);
    if (!bodyLength) {
        request.refusal = 400;
        co_return request;
    }
    // Checked before any body byte is read, e.g. maxBody 1024 and Content-Length 2000 refuse with
    // 413 at once.
    if (*bodyLength > maxBody) {
        request.refusal = 413;
        co_return request;
    }
    // Bytes that arrived with the head start the body, so only the shortfall is read below.
    request.body = std::move(read->afterHead);
    if (request.body.size() < *bodyLength) {
        // The body deadline is set only when more bytes must be read.
        connection.SetDeadline(bodyTimeout);
        while (request.body.size() < *bodyLength) {
            if (co_await connection.ReadInto(request.body, *bodyLength - request.body.size()) ==
                0) {
                co_return std::nullopt;
            }
        }
    }
    // A pipelined or tunnelled client may send past the body, e.g. Content-Length 10 with 25 bytes
    // in hand leaves 10 in `body` and 15 in `rest`.
    if (request.body.size() > *bodyLength) {
        request.rest = request.body.substr(*bodyLength);
        request.body.resize(*bodyLength);
    }
    co_return request;
}

std::optional<std::size_t> BodyLength(const server::RequestHead& request) {
    return framing::ContentLength(framing::ValuesOf(request.headers, "Content-Length"));
}

std::optional<std::string_view> HeaderValue(const server::RequestHead& request,
                                            std::string_view name) {
    // Linear scan; the first matching header wins. Sizes are compared first, so strncasecmp over
    // name.size() compares the whole names.
    for (const auto& [header, value] : request.headers) {
        if (header.size() == name.size() &&
            ::strncasecmp(header.data(), name.data(), name.size()) == 0) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

} // namespace pv::serve
