#include "serve/site_answer.h"

#include "serve/http_framing.h"
#include "serve/proxy_handshakes.h"
#include "server/http_head.h"
#include "text/ascii.h"
#include "text/blanks.h"

#include <algorithm>
#include <charconv>
#include <zlib.h>

namespace pv::serve::site_answer {

namespace {

bool Contains(std::string_view list, std::string_view word) {
    return framing::HasToken({list}, word);
}

// The chunks' data of a chunked body as far as it arrived; `ended` set once its last chunk
// has.
std::string Unchunked(std::string_view body, bool& ended) {
    std::string data;
    ended = false;
    while (data.size() < kMostBodyLooked) {
        const std::size_t lineEnd = body.find('\n');
        if (lineEnd == std::string_view::npos) {
            return data;
        }
        std::size_t size = 0;
        const auto [end, error] = std::from_chars(body.data(), body.data() + lineEnd, size, 16);
        if (error != std::errc()) {
            ended = true; // no chunk size: what arrived is all there is to read
            return data;
        }
        if (size == 0) {
            ended = true;
            return data;
        }
        body.remove_prefix(lineEnd + 1);
        data.append(body.substr(0, size));
        if (body.size() < size + 2) {
            return data;
        }
        body.remove_prefix(size + 2);
    }
    return data;
}

// As much of a compressed body's start as inflates, at most kMostBodyLooked bytes; nothing
// when it does not inflate. `windowBits` as zlib takes it: which wrapper the data has.
std::optional<std::string> Inflated(const std::string& compressed, int windowBits) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) {
        return std::nullopt;
    }
    std::string out(kMostBodyLooked, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    const std::size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

bool HasNoBody(int status, bool headRequest) {
    return headRequest || (status >= 100 && status < 200) || status == 204 || status == 304;
}

} // namespace

std::string BanReasonOf(int status, std::string_view body, const BanRules& rules) {
    if (std::find(rules.statuses.begin(), rules.statuses.end(), status) != rules.statuses.end()) {
        return "answered " + std::to_string(status);
    }
    for (const std::string& pattern : rules.patterns) {
        if (!pattern.empty() && body.find(pattern) != std::string_view::npos) {
            return "its answer holds \"" + pattern + "\"";
        }
    }
    return {};
}

std::optional<std::string> AnswerHeader(std::string_view head, std::string_view name) {
    std::size_t lineStart = head.find('\n');
    while (lineStart != std::string_view::npos && lineStart + 1 < head.size()) {
        ++lineStart;
        const std::size_t lineEnd = head.find('\n', lineStart);
        std::string_view line =
            head.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                     : lineEnd - lineStart);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            text::EqualsIgnoringAsciiCase(line.substr(0, colon), name)) {
            return std::string(text::TrimBlanks(line.substr(colon + 1)));
        }
        lineStart = lineEnd;
    }
    return std::nullopt;
}

std::optional<std::string> BodyToLookInto(std::string_view answer, bool headRequest, bool ended) {
    const std::size_t headEnd = server::FindHeadEnd(answer);
    if (headEnd == std::string_view::npos) {
        return ended ? std::optional<std::string>(std::string()) : std::nullopt;
    }
    const std::string_view head = answer.substr(0, headEnd);
    if (HasNoBody(handshakes::StatusOfHead(head).value_or(0), headRequest)) {
        return std::string();
    }
    const std::string_view body = answer.substr(headEnd);
    std::string data;
    bool whole = ended;
    if (const auto coding = AnswerHeader(head, "Transfer-Encoding");
        coding && Contains(*coding, "chunked")) {
        bool last = false;
        data = Unchunked(body, last);
        whole = whole || last;
    } else {
        std::size_t length = SIZE_MAX;
        if (const auto given = AnswerHeader(head, "Content-Length")) {
            std::from_chars(given->data(), given->data() + given->size(), length);
        }
        data.assign(body.substr(0, std::min(length, kMostBodyLooked)));
        whole = whole || body.size() >= length;
    }
    if (!whole && data.size() < kMostBodyLooked) {
        return std::nullopt;
    }
    if (const auto encoding = AnswerHeader(head, "Content-Encoding")) {
        // gzip; or deflate, which servers send with zlib's wrapper or, some, without one.
        constexpr int kGzip = 16 + MAX_WBITS;
        constexpr int kZlibOrGzip = 32 + MAX_WBITS;
        constexpr int kRaw = -MAX_WBITS;
        std::optional<std::string> inflated;
        if (Contains(*encoding, "gzip") || Contains(*encoding, "x-gzip")) {
            inflated = Inflated(data, kGzip);
        } else if (Contains(*encoding, "deflate")) {
            inflated = Inflated(data, kZlibOrGzip);
            if (!inflated) {
                inflated = Inflated(data, kRaw);
            }
        }
        if (inflated) {
            return inflated;
        }
    }
    data.resize(std::min(data.size(), kMostBodyLooked));
    return data;
}

} // namespace pv::serve::site_answer
