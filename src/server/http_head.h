#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv::server {

// The most a request head may hold: its request line and headers, blank line included.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 100;

// A request head as a server reads it: request line and headers; a body, if any, is the
// reader's to take.
struct RequestHead {
    std::string method;
    std::string target; // the path and query as sent
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // names as sent, values trimmed
};

enum class HeadStatus {
    kIncomplete, // more bytes may complete it
    kComplete,
    kMalformed,
    kTooLarge, // over kMaxHeadBytes or kMaxHeaderCount
};

struct HeadReading {
    HeadStatus status = HeadStatus::kIncomplete;
    RequestHead request; // when complete
};

// Where the head that `received` begins with ends (just past its blank line), searching
// from `from` on so that a head arriving a byte at a time is not searched again from its
// start; npos while no blank line has arrived.
std::size_t FindHeadEnd(std::string_view received, std::size_t from = 0);

// Reads the request head at the start of `received`. Lines end with CRLF or LF alone; a
// header folded over lines, a control byte, a name that is no token or a version other than
// HTTP/1.x is malformed.
HeadReading ReadRequestHead(std::string_view received);

} // namespace pv::server
