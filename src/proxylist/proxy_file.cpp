#include "proxylist/proxy_file.h"

#include "proxylist/proxy_line.h"
#include "proxylist/proxy_table.h"
#include "text/line_file.h"

#include <algorithm>

namespace pv::proxylist {

bool AppendProxyFile(const std::string& path, ProxyTable& table,
                     const std::function<void()>& afterEachRow, ListShard shard) {
    auto reader = text::LineReader::OpenForReading(path);
    if (!reader) {
        return false;
    }
    const long long count = std::max(shard.count, 1);
    long long usable = 0;
    while (!reader->AtEnd()) {
        const std::string line = reader->ReadLine(); // the parsed proxy points into it
        const std::optional<ProxyAddress> proxy = ParseProxyLine(line);
        if (!proxy || usable++ % count != shard.index) {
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
