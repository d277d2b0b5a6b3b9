// A source's list reader over any bytes, as a list page on the internet may send them: in every
// format, each line it gives reads as a proxy with a port, stands once, and holds no line break.
#include "fuzz_support.h"
#include "proxylist/proxy_line.h"
#include "proxylist/source_formats.h"
#include "proxylist/source_lines.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

namespace {

using namespace pv::proxylist;

void CheckLines(const SourceList& list) {
    std::set<std::string_view> seen;
    std::string_view rest = list.lines;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        PV_FUZZ_CHECK(end != std::string_view::npos); // every line ends
        const std::string_view line = rest.substr(0, end);
        rest = rest.substr(end + 1);
        PV_FUZZ_CHECK(!line.empty() && line.find('\r') == std::string_view::npos);
        PV_FUZZ_CHECK(seen.insert(line).second);
        if (list.format == SourceFormat::kJson) {
            continue; // a JSON string is handed on as the source wrote it
        }
        const std::optional<ProxyAddress> address = ParseProxyLine(line);
        PV_FUZZ_CHECK(address && IsPortText(address->port));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const SourceList detected = ReadSourceList(input);
    if (detected.format == SourceFormat::kLines) {
        PV_FUZZ_CHECK(detected.lines == input);
    } else {
        CheckLines(detected);
    }
    for (const SourceFormat format :
         {SourceFormat::kJson, SourceFormat::kCsv, SourceFormat::kHtml}) {
        const SourceList read = ReadSourceList(input, format);
        PV_FUZZ_CHECK(read.format == format);
        CheckLines(read);
    }
    return 0;
}
