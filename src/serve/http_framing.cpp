/*
 * Works out where HTTP/1.x message bodies end and whether connections stay open. FramingOfRequest
 * and FramingOfAnswer pick a BodyKind from the Transfer-Encoding and Content-Length headers
 * (through ValuesOf, ContentLength and EndsChunked). BodyTracker then counts passing bytes under
 * that framing and hands chunked bodies to ChunkedScanner, a byte-at-a-time state machine.
 * ReadAnswerHead parses an upstream status line and headers into views of the text it is given, so
 * that text must outlive the result. ClientKeepsAlive and UpstreamKeepsAlive decide from the
 * version and Connection tokens.
 */
#include "serve/http_framing.h"

#include "text/ascii.h"
#include "text/blanks.h"

#include <algorithm>
#include <charconv>

namespace pv::serve::framing {

namespace {

// Fifteen hex digits give at most 16^15 - 1, under 2^60, so size_ * 16 + digit can never overflow
// a uint64_t.
constexpr int kMostSizeDigits = 15;
constexpr std::size_t kMostSizeLine = 4 * 1024;
constexpr std::size_t kMostTrailer = 16 * 1024;

// The last item of a comma-separated list, blanks trimmed.
std::string_view LastItem(std::string_view list) {
    // E.g. "gzip, chunked" gives "chunked"; a value with no comma is trimmed whole.
    const std::size_t comma = list.rfind(',');
    return text::TrimBlanks(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

// Walks the header values from last to first and skips values whose last item is blank (such as
// "chunked, "), so the last non-empty coding decides; no values at all gives false.
bool EndsChunked(const std::vector<std::string_view>& codings) {
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        const std::string_view last = LastItem(*it);
        if (!last.empty()) {
            return text::EqualsIgnoringAsciiCase(last, "chunked");
        }
    }
    return false;
}

// Gives 0 to 15 for a hex digit in either case, -1 for anything else.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = text::AsciiLower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Shared by both ValuesOf overloads; the views point into `headers` and are valid only while it
// lives.
template <typename Headers>
std::vector<std::string_view> ValuesIn(const Headers& headers, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& [header, value] : headers) {
        if (text::EqualsIgnoringAsciiCase(header, name)) {
            values.emplace_back(value);
        }
    }
    return values;
}

} // namespace

std::vector<std::string_view>
ValuesOf(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    return ValuesIn(headers, name);
}

std::vector<std::string_view>
ValuesOf(const std::vector<std::pair<std::string_view, std::string_view>>& headers,
         std::string_view name) {
    return ValuesIn(headers, name);
}

std::optional<std::uint64_t> ContentLength(const std::vector<std::string_view>& values) {
    // Stays empty until a first item is read, so that each later item can be compared against it.
    std::optional<std::uint64_t> length;
    for (std::string_view rest : values) {
        // A do-while, so an empty value still yields one empty item and refuses the message. E.g.
        // {"5, 5"} gives 5, {"5", "6"} gives nothing, no values give 0, and a number too large for
        // 64 bits fails from_chars and gives nothing.
        do {
            const std::size_t comma = rest.find(',');
            const std::string_view item = text::TrimBlanks(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            std::uint64_t number = 0;
            const auto [end, error] =
                std::from_chars(item.data(), item.data() + item.size(), number);
            if (item.empty() || error != std::errc() || end != item.data() + item.size() ||
                (length && *length != number)) {
                return std::nullopt;
            }
            length = number;
        } while (!rest.empty());
    }
    return length.value_or(0);
}

// Empty values are skipped; e.g. {"keep-alive, Upgrade"} holds "upgrade".
bool HasToken(const std::vector<std::string_view>& values, std::string_view token) {
    for (std::string_view rest : values) {
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            if (text::EqualsIgnoringAsciiCase(text::TrimBlanks(rest.substr(0, comma)), token)) {
                return true;
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return false;
}

RequestFraming FramingOfRequest(const server::RequestHead& request) {
    const std::vector<std::string_view> codings = ValuesOf(request.headers, "Transfer-Encoding");
    const std::vector<std::string_view> lengths = ValuesOf(request.headers, "Content-Length");
    // Transfer-Encoding is judged first and decides alone: it is refused beside any
    // Content-Length, in HTTP/1.0 or unless chunked comes last; otherwise the body is chunked.
    if (!codings.empty()) {
        if (!lengths.empty() || request.version == "HTTP/1.0" || !EndsChunked(codings)) {
            return RequestFraming{.refusal = 400};
        }
        return RequestFraming{.body = {.kind = BodyKind::kChunked}};
    }
    if (lengths.empty()) {
        // No framing headers at all: no body and no refusal.
        return {};
    }
    const std::optional<std::uint64_t> length = ContentLength(lengths);
    if (!length) {
        return RequestFraming{.refusal = 400};
    }
    // "Content-Length: 0" is framed as no body, so a tracker ends at once.
    return RequestFraming{
        .body = {.kind = *length == 0 ? BodyKind::kNone : BodyKind::kLength, .length = *length}};
}

std::optional<AnswerHead> ReadAnswerHead(std::string_view head) {
    // Only a complete head is read, and only up to its end; what follows is left to the caller.
    const std::size_t end = server::FindHeadEnd(head);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    head = head.substr(0, end);
    AnswerHead answer;
    bool first = true;
    while (!head.empty()) {
        const std::size_t lineEnd = head.find('\n');
        std::string_view line = head.substr(0, lineEnd);
        head = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (first) {
            first = false;
            // A status line needs at least "HTTP/1.x NNN", 12 characters, with a space at offset
            // 8; e.g. "HTTP/1.1 200 OK" gives version "HTTP/1.1" and code "200".
            if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ') {
                return std::nullopt;
            }
            answer.version = line.substr(0, 8);
            const std::string_view code = line.substr(9, 3);
            const auto [at, error] =
                std::from_chars(code.data(), code.data() + code.size(), answer.status);
            // The code must be three digits making a number of at least 100, so "HTTP/1.1 099" and
            // "HTTP/1.1 2xx" are refused.
            if (error != std::errc() || at != code.data() + code.size() || answer.status < 100) {
                return std::nullopt;
            }
            continue;
        }
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            continue; // not a header: passed on as it is, and of no weight here
        }
        // Names keep their case; lookups compare them ignoring case through ValuesOf.
        answer.headers.emplace_back(line.substr(0, colon),
                                    text::TrimBlanks(line.substr(colon + 1)));
    }
    return answer;
}

std::optional<BodyFraming> FramingOfAnswer(const AnswerHead& answer, std::string_view method) {
    // Answers to HEAD and 1xx, 204 and 304 answers carry no body whatever their headers say.
    if (method == "HEAD" || answer.status < 200 || answer.status == 204 || answer.status == 304) {
        return BodyFraming{};
    }
    const std::vector<std::string_view> codings = ValuesOf(answer.headers, "Transfer-Encoding");
    if (!codings.empty()) {
        // An answer whose last coding is not chunked can only end when the upstream closes.
        return BodyFraming{.kind =
                               EndsChunked(codings) ? BodyKind::kChunked : BodyKind::kUntilClose};
    }
    const std::vector<std::string_view> lengths = ValuesOf(answer.headers, "Content-Length");
    if (lengths.empty()) {
        // Without Content-Length or Transfer-Encoding the body runs to the connection's end.
        return BodyFraming{.kind = BodyKind::kUntilClose};
    }
    const std::optional<std::uint64_t> length = ContentLength(lengths);
    if (!length) {
        return std::nullopt;
    }
    return BodyFraming{.kind = *length == 0 ? BodyKind::kNone : BodyKind::kLength,
                       .length = *length};
}

bool ClientKeepsAlive(const server::RequestHead& request) {
    // Connection and Proxy-Connection tokens are merged, and "close" in either overrides
    // everything; e.g. an HTTP/1.0 request with "Connection: keep-alive" keeps alive.
    std::vector<std::string_view> tokens = ValuesOf(request.headers, "Connection");
    const std::vector<std::string_view> old = ValuesOf(request.headers, "Proxy-Connection");
    tokens.insert(tokens.end(), old.begin(), old.end());
    if (HasToken(tokens, "close")) {
        return false;
    }
    return request.version == "HTTP/1.1" || HasToken(tokens, "keep-alive");
}

bool UpstreamKeepsAlive(const AnswerHead& answer, const BodyFraming& framing) {
    // A body that ends only at close makes the connection unusable afterwards, whatever the
    // headers say.
    if (framing.kind == BodyKind::kUntilClose) {
        return false;
    }
    const std::vector<std::string_view> tokens = ValuesOf(answer.headers, "Connection");
    if (HasToken(tokens, "close")) {
        return false;
    }
    return answer.version == "HTTP/1.1" || HasToken(tokens, "keep-alive");
}

void ChunkedScanner::AfterSizeLine() {
    // A zero-size chunk is the last one: the trailer follows it instead of data.
    if (size_ == 0) {
        state_ = State::kTrailerLineStart;
    } else {
        state_ = State::kData;
    }
}

std::size_t ChunkedScanner::Feed(std::string_view bytes) {
    std::size_t used = 0;
    // Data bytes are taken in bulk and all other bytes one at a time. Feeding stops at the end, so
    // `used` tells the caller where the next message begins; e.g. "5\r\nhello\r\n0\r\n\r\nGET"
    // returns 15 and leaves "GET".
    while (used < bytes.size() && state_ != State::kEnded && state_ != State::kFailed) {
        if (state_ == State::kData) {
            // Takes the smaller of what is left of the chunk and what is left of the input; the
            // min is done in 64 bits before narrowing.
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(size_, bytes.size() - used));
            used += part;
            size_ -= part;
            if (size_ == 0) {
                state_ = State::kDataReturn;
            }
            continue;
        }
        const char c = bytes[used++];
        switch (state_) {
        case State::kSizeStart:
        case State::kSize: {
            const int digit = HexValue(c);
            if (digit >= 0) {
                // The first digit of a size line resets the counters of the chunk before it.
                if (state_ == State::kSizeStart) {
                    size_ = 0;
                    digits_ = 0;
                    lineBytes_ = 0;
                }
                if (++digits_ > kMostSizeDigits) {
                    state_ = State::kFailed;
                    break;
                }
                size_ = size_ * 16 + static_cast<std::uint64_t>(digit);
                state_ = State::kSize;
            } else if (state_ == State::kSizeStart) {
                state_ = State::kFailed;
            } else if (c == ';' || c == ' ' || c == '\t') {
                state_ = State::kExtension;
            } else if (c == '\r') {
                state_ = State::kSizeLineFeed;
            } else if (c == '\n') {
                // A bare line feed is accepted as the end of a size line, as it is after data and
                // in the trailer.
                AfterSizeLine();
            } else {
                state_ = State::kFailed;
            }
            break;
        }
        case State::kExtension:
            if (c == '\n') {
                AfterSizeLine();
            } else if (++lineBytes_ > kMostSizeLine) {
                state_ = State::kFailed;
            }
            break;
        case State::kSizeLineFeed:
            if (c == '\n') {
                AfterSizeLine();
            } else {
                state_ = State::kFailed;
            }
            break;
        case State::kDataReturn:
            // After a chunk's data only CRLF or a bare LF may follow; any other byte fails the
            // body.
            state_ = c == '\r'   ? State::kDataLineFeed
                     : c == '\n' ? State::kSizeStart
                                 : State::kFailed;
            break;
        case State::kDataLineFeed:
            state_ = c == '\n' ? State::kSizeStart : State::kFailed;
            break;
        case State::kTrailerLineStart:
            // A blank line ends the trailer; any other line is a trailer field and is skipped to
            // its line feed.
            state_ = c == '\r'   ? State::kFinalLineFeed
                     : c == '\n' ? State::kEnded
                                 : State::kTrailerLine;
            break;
        case State::kTrailerLine:
            if (c == '\n') {
                state_ = State::kTrailerLineStart;
            }
            break;
        case State::kFinalLineFeed:
            state_ = c == '\n' ? State::kEnded : State::kFailed;
            break;
        case State::kData:
        case State::kEnded:
        case State::kFailed:
            break;
        }
        // Every byte that leaves the scanner in a trailer state counts, including the line feed
        // that ends the last size line, so a trailer of 16 KiB or more fails.
        if (state_ == State::kTrailerLine || state_ == State::kFinalLineFeed ||
            state_ == State::kTrailerLineStart) {
            if (++trailerBytes_ > kMostTrailer) {
                state_ = State::kFailed;
            }
        }
    }
    return used;
}

BodyTracker::BodyTracker(BodyFraming framing)
    : framing_(framing)
    , left_(framing.length) {}

std::size_t BodyTracker::Take(std::string_view bytes) {
    switch (framing_.kind) {
    case BodyKind::kNone:
        return 0;
    case BodyKind::kLength: {
        // Never takes more than is left, e.g. 10 left and 25 offered takes 10 and leaves 15 for
        // the next message.
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        left_ -= part;
        return part;
    }
    case BodyKind::kChunked:
        return chunks_.Feed(bytes);
    case BodyKind::kUntilClose:
        // An until-close body takes everything it is given.
        return bytes.size();
    }
    return 0;
}

bool BodyTracker::Ended() const {
    switch (framing_.kind) {
    case BodyKind::kNone:
        return true;
    case BodyKind::kLength:
        return left_ == 0;
    case BodyKind::kChunked:
        // A chunked body ends only when its scanner has read the trailer's final line.
        return chunks_.Ended();
    case BodyKind::kUntilClose:
        return false;
    }
    return true;
}

std::optional<std::uint64_t> BodyTracker::LengthLeft() const {
    if (framing_.kind != BodyKind::kLength) {
        return std::nullopt;
    }
    return left_;
}

} // namespace pv::serve::framing
