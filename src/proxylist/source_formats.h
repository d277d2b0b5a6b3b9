#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pv::proxylist {

// How a fetched proxy list is written.
enum class SourceFormat {
    kLines, // one proxy a line, in any notation a list file takes
    kJson,  // an array of proxies, at the top or under "data", "proxies", "results" or "list"
    kCsv,   // a header that names an address column and a port column, then a proxy a row
    kHtml,  // anything else: every IPv4:port and [IPv6]:port in the text, and the address and
            // port cells of HTML tables
};

// The name a source's --format takes ("lines", "json", "csv", "html"); nothing for another.
std::optional<SourceFormat> SourceFormatNamed(std::string_view name);

// What a fetched list holds, as the text of a list file: its proxies a line each, in the order
// they stand, each once. A list of lines stays as it came, for the list reader's own rules
// (a BOM, NULs, long lines).
struct SourceList {
    SourceFormat format = SourceFormat::kLines;
    std::string lines;
};

// Reads `body` as `format`, or when none is given, as the format its content shows: JSON when
// it parses as a list of proxies, CSV when its first line names an address and a port column,
// lines when most of its lines read as proxies, else the scan of kHtml.
SourceList ReadSourceList(std::string_view body, std::optional<SourceFormat> format = {});

} // namespace pv::proxylist
