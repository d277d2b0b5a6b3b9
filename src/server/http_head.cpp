#include "server/http_head.h"

#include "server/http_blanks.h"

#include <algorithm>

namespace pv::server {

namespace {

bool IsTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// A byte a field value may hold: visible ASCII, space, tab and bytes of other encodings.
bool IsValueByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

// Splits off the next line of `head`, without its CRLF or LF.
std::string_view NextLine(std::string_view& head) {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool ReadRequestLine(std::string_view line, RequestHead& request) {
    const std::size_t firstSpace = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return false;
    }
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = line.substr(lastSpace + 1);
    const bool targetFine =
        !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
        });
    if (!IsToken(method) || !targetFine || version.size() != 8 ||
        version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9') {
        return false;
    }
    request.method = method;
    request.target = target;
    request.version = version;
    return true;
}

} // namespace

std::size_t FindHeadEnd(std::string_view received, std::size_t from) {
    // A blank line is a LF after a LF, with a CR between or not; look back far enough that
    // a line end split between two calls is still seen.
    for (std::size_t i = from >= 2 ? from - 2 : 0; i < received.size(); ++i) {
        if (received[i] != '\n') {
            continue;
        }
        if (i + 1 < received.size() && received[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') {
            return i + 3;
        }
    }
    return std::string_view::npos;
}

HeadReading ReadRequestHead(std::string_view received) {
    HeadReading reading;
    const std::size_t end = FindHeadEnd(received.substr(0, kMaxHeadBytes));
    if (end == std::string_view::npos) {
        reading.status =
            received.size() >= kMaxHeadBytes ? HeadStatus::kTooLarge : HeadStatus::kIncomplete;
        return reading;
    }
    std::string_view head = received.substr(0, end);
    reading.status = HeadStatus::kMalformed;
    if (!ReadRequestLine(NextLine(head), reading.request)) {
        return reading;
    }
    for (std::string_view line = NextLine(head); !line.empty(); line = NextLine(head)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
            return reading; // a folded line starts with a blank, which no name holds
        }
        const std::string_view value = line.substr(colon + 1);
        if (!std::all_of(value.begin(), value.end(), IsValueByte)) {
            return reading;
        }
        if (reading.request.headers.size() == kMaxHeaderCount) {
            reading.status = HeadStatus::kTooLarge;
            return reading;
        }
        reading.request.headers.emplace_back(line.substr(0, colon), TrimHttpBlanks(value));
    }
    reading.status = HeadStatus::kComplete;
    return reading;
}

} // namespace pv::server
