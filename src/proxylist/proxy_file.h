#pragma once

#include "proxylist/proxy_line.h"
#include "text/line_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::proxylist {

class ProxyTable;

// One of `count` parts of a list: the usable lines whose 0-based index among the usable
// lines, modulo `count`, is `index`. Copies given each part split a list without talking to
// each other. The whole list is part 0 of 1.
struct ListShard {
    int index = 0;
    int count = 1;
};

// A line longer than this is no proxy: it is skipped, and read past without being kept.
inline constexpr std::size_t kLongestProxyLine = 64 * 1024;

// What reading a list skipped that the user must be told of.
struct ListReadReport {
    std::uint64_t tooLongLines = 0;
    // Where a NUL or Ctrl-Z ended the text with bytes after it.
    std::optional<text::LineReader::TextEnd> stoppedEarly;
};

// The report as messages for the user, in English; none when nothing was skipped. `source`
// names what was read: "the file" or "standard input".
std::vector<std::string> ListReadNotices(const ListReadReport& report, const std::string& source);

// Reads a proxy list file line by line, by the list's rules, and hands `each` every line that
// is not too long, with the proxy it gives (nothing for a line that gives none; its texts
// point into the line). Nothing when the file cannot be opened.
std::optional<ListReadReport> ForEachProxyLine(
    const std::string& path,
    const std::function<void(std::string_view, const std::optional<ProxyAddress>&)>& each);

// The same for a text in memory (a pasted list), by the same line rules: a line feed that is
// not the second byte of a two-byte character ends a line, one carriage return before it is
// dropped, and a NUL or Ctrl-Z that is not a second byte ends the text.
ListReadReport ForEachProxyLineIn(
    std::string_view text,
    const std::function<void(std::string_view, const std::optional<ProxyAddress>&)>& each);

// Appends a row to the table for every usable line of the proxy list file at `path` that
// belongs to `shard`, running `afterEachRow` (when given) after each. Nothing when the file
// cannot be opened.
std::optional<ListReadReport> AppendProxyFile(const std::string& path, ProxyTable& table,
                                              const std::function<void()>& afterEachRow = {},
                                              ListShard shard = {});

} // namespace pv::proxylist
