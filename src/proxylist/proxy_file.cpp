#include "proxylist/proxy_file.h"

#include "proxylist/proxy_line.h"
#include "proxylist/proxy_table.h"
#include "text/line_file.h"

namespace pv::proxylist {

bool AppendProxyFile(const std::string& path, ProxyTable& table,
                     const std::function<void()>& afterEachRow) {
    auto reader = text::LineReader::OpenForReading(path);
    if (!reader) {
        return false;
    }
    while (!reader->AtEnd()) {
        const std::string line = reader->ReadLine(); // the parsed proxy points into it
        const std::optional<ProxyAddress> proxy = ParseProxyLine(line);
        if (!proxy) {
            continue;
        }
        table.AppendProxyRow(*proxy);
        if (afterEachRow) {
            afterEachRow();
        }
    }
    reader->Close();
    return true;
}

} // namespace pv::proxylist
