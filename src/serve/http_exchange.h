#pragma once

#include "server/http_answer.h"
#include "server/http_head.h"
#include "server/tcp_server.h"

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pv::serve {

using server::HttpAnswer;
using server::ReasonPhrase;

// A request read off a connection: its head as the judge page reads heads (within the same
// limits), and its body when it has one within `maxBody` bytes.
struct HttpRequest {
    server::HeadReading head;
    std::string body;
    std::string rest; // what came after the body: a tunnel's first bytes
    // The status that refuses it, or 0: 400 malformed, 411 a body without a length, 413 a
    // body too large, 431 a head too large.
    int refusal = 0;
};

// A request's head, read off a connection, and the bytes that came after it.
struct RequestHeadRead {
    server::HeadReading head;
    std::string afterHead;
    int refusal = 0; // 400 malformed, 431 too large; 0 when the head is whole
};

// Reads the head of a request that may have begun with `received`; nothing when the client
// went before it had sent its head.
asio::awaitable<std::optional<RequestHeadRead>> ReadRequestHead(server::Connection& connection,
                                                                std::string received);

// Reads one request, which may have begun with `received`; nothing when the client went before
// it had sent its head. The head time runs from the connection's start (the server's
// first-bytes deadline); the body gets `bodyTimeout`.
asio::awaitable<std::optional<HttpRequest>> ReadHttpRequest(server::Connection& connection,
                                                            std::size_t maxBody,
                                                            std::chrono::milliseconds bodyTimeout,
                                                            std::string received);

// The length of a request's body from its Content-Length headers: 0 without one; nothing when
// one cannot be read or two disagree (RFC 9112 refuses such a request).
std::optional<std::size_t> BodyLength(const server::RequestHead& request);

// The value of a header, found in any letter case; nothing when absent.
std::optional<std::string_view> HeaderValue(const server::RequestHead& request,
                                            std::string_view name);

} // namespace pv::serve
