#pragma once

#include "server/http_head.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where HTTP/1.1 messages end on a connection that carries more than one (RFC 9112): a
// request's body and an answer's body by their length, their chunks, or the connection's end,
// and whether each side keeps the connection.
namespace pv::serve::framing {

enum class BodyKind {
    kNone,
    kLength,     // `length` bytes
    kChunked,    // chunks up to the last one and its trailer
    kUntilClose, // an answer that ends with its connection
};

struct BodyFraming {
    BodyKind kind = BodyKind::kNone;
    std::uint64_t length = 0;
};

// A request's framing, or the status that refuses it: 400 for a length that cannot be read,
// a Transfer-Encoding whose last coding is not chunked, one beside a Content-Length (a
// smuggling attempt) or in an HTTP/1.0 request.
struct RequestFraming {
    BodyFraming body{};
    int refusal = 0;
};
RequestFraming FramingOfRequest(const server::RequestHead& request);

// An answer's head as the gateway reads it: version, status, headers (values trimmed); views
// into the text it was read from.
struct AnswerHead {
    std::string_view version;
    int status = 0;
    std::vector<std::pair<std::string_view, std::string_view>> headers;
};
// Reads the head `head` begins with; nothing when it is no HTTP/1.x answer.
std::optional<AnswerHead> ReadAnswerHead(std::string_view head);

// How an answer to `method` is framed; nothing when its Content-Length cannot be read.
std::optional<BodyFraming> FramingOfAnswer(const AnswerHead& answer, std::string_view method);

// The length Content-Length values give, each "N" or, as some clients merge repeated headers,
// "N, N": 0 without one; nothing when one cannot be read or two disagree (RFC 9112 refuses
// such a message).
std::optional<std::uint64_t> ContentLength(const std::vector<std::string_view>& values);

// Whether the tokens of a Connection header (any of `values`) hold `token`, in any case.
bool HasToken(const std::vector<std::string_view>& values, std::string_view token);
// The values of every header named `name`, in any letter case.
std::vector<std::string_view>
ValuesOf(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);
std::vector<std::string_view>
ValuesOf(const std::vector<std::pair<std::string_view, std::string_view>>& headers,
         std::string_view name);

// Whether the client means to send another request on its connection after this one:
// HTTP/1.1 unless it says close; HTTP/1.0 when it says keep-alive (in Connection or the old
// Proxy-Connection).
bool ClientKeepsAlive(const server::RequestHead& request);
// Whether the upstream keeps its connection after this answer, as its version and
// Connection header say; an answer that ends with its connection never does.
bool UpstreamKeepsAlive(const AnswerHead& answer, const BodyFraming& framing);

// Follows a chunked body's bytes to its end without changing them. Sizes of at most 15 hex
// digits, size lines (with their extensions) of at most 4 KiB and a trailer of at most
// 16 KiB; anything else fails it.
class ChunkedScanner {
public:
    // How many bytes of `bytes` belong to the body: all while it has not ended.
    std::size_t Feed(std::string_view bytes);
    bool Ended() const { return state_ == State::kEnded; }
    bool Failed() const { return state_ == State::kFailed; }

private:
    enum class State {
        kSizeStart,
        kSize,
        kExtension,
        kSizeLineFeed,
        kData,
        kDataReturn,
        kDataLineFeed,
        kTrailerLineStart,
        kTrailerLine,
        kFinalLineFeed,
        kEnded,
        kFailed,
    };
    void AfterSizeLine();

    State state_ = State::kSizeStart;
    std::uint64_t size_ = 0;
    int digits_ = 0;
    std::size_t lineBytes_ = 0;
    std::size_t trailerBytes_ = 0;
};

// Counts a body's bytes as they pass, by its framing.
class BodyTracker {
public:
    explicit BodyTracker(BodyFraming framing);
    // How many bytes of `bytes` belong to the body; the rest are the next message's.
    std::size_t Take(std::string_view bytes);
    // Whether the body has ended: at once for none, never for one that ends with its
    // connection.
    bool Ended() const;
    bool Failed() const { return chunks_.Failed(); }
    const BodyFraming& Framing() const { return framing_; }
    // The bytes still to come of a body framed by its length; nothing for other framings.
    std::optional<std::uint64_t> LengthLeft() const;

private:
    BodyFraming framing_;
    std::uint64_t left_ = 0;
    ChunkedScanner chunks_;
};

} // namespace pv::serve::framing
